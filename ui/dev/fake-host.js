// Development only: a stand-in for the desktop host, so the built page can be
// looked at in a browser. Never part of the production build.
(function () {
  var scene = (location.hash || "#record").slice(1);
  var listeners = {};
  function invoice(name, amount, number, category, buyer, taxId) {
    return {
      file_path: "/home/demo/发票/一月/" + name, file_name: name, amount: amount, match_type: "价税合计",
      error: amount === null ? "未能识别金额" : null, needs_review: amount === null, invoice_number: number,
      buyer_name: buyer, buyer_tax_id: taxId, category: category,
    };
  }
  var invoices = [
    invoice("滴滴出行电子发票-0103.pdf", 45.6, "25117000000012345678", "交通", "北京星河科技有限公司", "91110108MA01ABCD2X"),
    invoice("餐饮发票-海底捞.pdf", 1234.5, "25117000000012345679", "餐饮", "北京星河科技有限公司", "91110108MA01ABCD2X"),
    invoice("酒店住宿费_上海.pdf", 880, "25117000000012345680", "住宿", "广州珠江物流有限公司", "91440101MA5ABCDE1F"),
    invoice("扫描件_模糊.pdf", null, null, null, null, null),
    invoice("高铁票_G102.pdf", 553, "25117000000012345678", "交通", "北京星河科技有限公司", "91110108MA01ABCD2X"),
  ];
  var result = {
    root_path: "/home/demo/发票/一月",
    folders: [{ folder_path: "/home/demo/发票/一月", folder_name: "一月", total_amount: 2713.1, file_count: 5, success_count: 4, failed_count: 1, invoices: invoices }],
    grand_total: 2713.1, total_files: 5, total_success: 4, total_failed: 1,
    skipped_files: [{ file_name: "说明.docx", file_path: "/home/demo/发票/一月/说明.docx", extension: ".docx" }],
    total_skipped: 1,
  };
  // The program's store as the page reads it at start; writes are taken and forgotten.
  var stored = { history: [], values: {}, set_aside: [], save_error: null };
  function keep(key, value) { stored.values[key] = JSON.stringify(value); }
  if (scene !== "empty") {
    var now = Date.now();
    stored.history = [
      { id: now + "-a", timestamp: now, sourceType: "folder", sourcePath: "/home/demo/发票/一月", sourceName: "一月", result: result },
      { id: now - 86400000 + "-b", timestamp: now - 86400000, sourceType: "zip", sourcePath: "/home/demo/十二月.zip", sourceName: "十二月.zip", result: result, remark: "年底差旅报销" },
    ].map(function (record) { return { id: record.id, record: JSON.stringify(record) }; });
    keep("tallyvane-buyer-settings", { version: 1, buyers: [{ id: "1-a", name: "北京星河科技有限公司", taxId: "91110108MA01ABCD2X" }] });
    keep("tallyvane-demo-mode", { version: 1, enabled: scene === "demo", unlocked: true });
  }
  // Only the welcome scene shows the first-start welcome; the others look past it.
  if (scene !== "welcome") keep("tallyvane-onboarding", { version: 1, hasSeenWelcome: true });
  var offer = { version: "1.7.0", currentVersion: "1.6.3", date: null, body: "新增：支持全电发票的购买方识别\n修复：部分压缩包文件名乱码\n<b>不是标记</b>" };
  var answers = {
    "plugin:updater|check": /^(update|downloading|installing|failed)$/.test(scene) ? offer : null,
    // Scenes of the update dialog: 20 of 48 MB, then finished or refused.
    "plugin:updater|download_and_install": function () {
      return new Promise(function (_, reject) {
        setTimeout(function () {
          emit("updater-progress", { event: "Started", data: { contentLength: 48 * 1024 * 1024 } });
          emit("updater-progress", { event: "Progress", data: { chunkLength: 20 * 1024 * 1024 } });
          if (scene === "installing") emit("updater-progress", { event: "Finished" });
          if (scene === "failed") reject("签名校验失败：更新包与公钥不匹配");
        }, 100);
      });
    },
    get_changelog: [
      { version: "1.6.3", date: "2025-03-01", sections: [{ category: "Added", items: ["导出 Excel 明细", "联系客服二维码"] }, { category: "Fixed", items: ["修复 ZIP 中文文件名乱码"] }] },
      { version: "1.6.2", date: "2025-02-10", sections: [{ category: "Changed", items: ["分析速度提升"] }, { category: "Notes", items: ["其他说明"] }] },
    ],
    "plugin:app|version": "1.6.3",
    "plugin:os|platform": "linux",
    load_page_store: stored,
    add_history_record: null,
    replace_history_record: null,
    delete_history_records: null,
    set_aside_history_records: null,
    save_page_value: null,
    set_aside_page_value: null,
    count_pdfs_in_folder: 5,
    send_email_login_code: { success: true, message: "验证码已发送" },
    analyze_folder: scene === "progress" ? new Promise(function () {}) : result,
  };
  function emit(event, payload) {
    (listeners[event] || []).forEach(function (h) { h({ event: event, payload: payload }); });
  }
  function byText(selector, text) {
    return Array.prototype.find.call(document.querySelectorAll(selector), function (el) {
      return el.textContent.indexOf(text) >= 0;
    });
  }
  // Scenes that need a few clicks or events once the page has started.
  var steps = {
    category: function () { byText("button[aria-pressed]", "分类").click(); },
    settings: function () {
      document.querySelector("button[aria-label='菜单']").click();
      setTimeout(function () { byText("button[role=menuitem]", "购买方设置").click(); }, 50);
    },
    demo: function () { steps.settings(); },
    menu: function () { document.querySelector("button[aria-label='菜单']").click(); },
    selection: function () { emit("drag-drop", { paths: ["/home/demo/发票/二月"], position: { x: 0, y: 0 } }); },
    progress: function () {
      emit("drag-drop", { paths: ["/home/demo/发票/二月"], position: { x: 0, y: 0 } });
      setTimeout(function () {
        byText("button", "开始分析").click();
        setTimeout(function () {
          emit("analysis-progress", { current: 3, total: 8, current_file: "餐饮发票-海底捞.pdf", percentage: 37.5 });
        }, 100);
      }, 100);
    },
    login: function () { byText("button", "登录").click(); },
    "login-terms": function () {
      steps.login();
      setTimeout(function () { byText("button", "服务条款").click(); }, 50);
    },
    "login-code": function () {
      steps.login();
      setTimeout(function () {
        var field = document.querySelector("input[type=email]");
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, "zhangsan@example.com");
        field.dispatchEvent(new Event("input", { bubbles: true }));
        setTimeout(function () { byText("button", "获取验证码").click(); }, 50);
      }, 50);
    },
    changelog: function () { steps.menu(); setTimeout(function () { byText("button[role=menuitem]", "更新记录").click(); }, 50); },
    contact: function () { steps.menu(); setTimeout(function () { byText("button[role=menuitem]", "联系客服").click(); }, 50); },
    // The silent check offers the update 2000 ms after start.
    downloading: function () { setTimeout(function () { byText("button", "立即更新").click(); }, 2000); },
    installing: function () { steps.downloading(); },
    failed: function () { steps.downloading(); },
    drag: function () { emit("drag-over", { paths: ["/x"], position: { x: 0, y: 0 } }); },
  };
  if (steps[scene]) setTimeout(steps[scene], 500);
  window.__TALLYVANE_HOST__ = {
    invoke: function (command) {
      if (typeof answers[command] === "function") return answers[command]();
      return command in answers ? Promise.resolve(answers[command]) : Promise.reject("fake host: " + command);
    },
    listen: function (event, handler) {
      (listeners[event] = listeners[event] || []).push(handler);
      return function () {};
    },
  };
})();
