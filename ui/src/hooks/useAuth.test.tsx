import { act, renderHook } from "@testing-library/react";
import toast from "react-hot-toast";
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { createFakePlatform, type FakePlatform } from "../test/fakePlatform";
import { useAuth } from "./useAuth";

const STORED_USER = { id: "9", account: "13800138000", nickname: "小王" };
const storeAuth = (state: unknown, version = 2) =>
  localStorage.setItem("tallyvane-auth", JSON.stringify({ version, state }));
const storedAuth = () => JSON.parse(localStorage.getItem("tallyvane-auth")!);
const SIGNED_OUT_RECORD = { version: 2, state: { isLoggedIn: false, user: null } };

let fake: FakePlatform;
let toastError: MockInstance<typeof toast.error>;
let consoleError: MockInstance<typeof console.error>;
let consoleWarn: MockInstance<typeof console.warn>;
beforeEach(() => {
  fake = createFakePlatform();
  toastError = vi.spyOn(toast, "error");
  consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
  consoleWarn = vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

const renderAuth = () => renderHook(() => useAuth(fake.platform));

describe("restore at start-up", () => {
  it("shows a stored sign-in from the first render and takes the user the backend answers", async () => {
    storeAuth({ isLoggedIn: true, user: STORED_USER });
    const refreshed = { ...STORED_USER, nickname: "王先生" };
    fake.on("verify_and_refresh_user", () => refreshed);
    const { result } = renderAuth();
    expect(result.current).toMatchObject({ isLoggedIn: true, user: STORED_USER, isLoaded: false });
    await act(() => result.current.restore());
    expect(result.current).toMatchObject({ isLoggedIn: true, user: refreshed, isLoaded: true });
    expect(storedAuth()).toEqual({ version: 2, state: { isLoggedIn: true, user: refreshed } });
    expect(toastError).not.toHaveBeenCalled();
  });

  it.each([
    ["answers null", () => null, null],
    ["rejects", () => Promise.reject("网络请求失败: timeout"), "网络请求失败: timeout"],
  ])("signs out with a notice when the backend %s", async (_how, answer, logged) => {
    storeAuth({ isLoggedIn: true, user: STORED_USER });
    fake.on("verify_and_refresh_user", answer);
    const { result } = renderAuth();
    await act(() => result.current.restore());
    expect(result.current).toMatchObject({ isLoggedIn: false, user: null, isLoaded: true });
    expect(storedAuth()).toEqual(SIGNED_OUT_RECORD);
    expect(consoleWarn).toHaveBeenCalledWith("[WARN]", "[AUTH] 验证失败，清除本地登录状态");
    expect(toastError).toHaveBeenCalledTimes(1);
    expect(toastError).toHaveBeenCalledWith("登录已失效，请重新登录");
    if (logged) expect(consoleError).toHaveBeenCalledWith("[ERROR]", "验证用户信息失败:", logged);
    else expect(consoleError).not.toHaveBeenCalled();
  });

  it.each([
    ["signed out", { isLoggedIn: false, user: null }, 2],
    ["signed in without a user", { isLoggedIn: true, user: null }, 2],
    ["of another version", { isLoggedIn: true, user: STORED_USER }, 1],
  ])("makes no call for a stored state %s", async (_what, state, version) => {
    storeAuth(state, version);
    const { result } = renderAuth();
    await act(() => result.current.restore());
    expect(fake.calls).toEqual([]);
    expect(result.current.isLoaded).toBe(true);
    expect(toastError).not.toHaveBeenCalled();
  });

  it("takes the stored state read again at restore time", async () => {
    const { result } = renderAuth();
    expect(result.current.isLoggedIn).toBe(false);
    storeAuth({ isLoggedIn: true, user: STORED_USER });
    fake.on("verify_and_refresh_user", () => STORED_USER);
    await act(() => result.current.restore());
    expect(result.current.user).toEqual(STORED_USER);
  });
});

describe("account commands", () => {
  type Auth = ReturnType<typeof useAuth>;
  const operations: Array<[string, (auth: Auth) => Promise<unknown>, string, Record<string, unknown>, string]> = [
    ["sendCode", (a) => a.sendCode("13800138000"), "send_login_code", { phone: "13800138000" }, "发送验证码失败:"],
    [
      "sendEmailCode",
      (a) => a.sendEmailCode("abc@example.com"),
      "send_email_login_code",
      { email: "abc@example.com", locale: "zh_CN" },
      "发送邮箱验证码失败:",
    ],
    ["login", (a) => a.login("13800138000", "123456"), "login_by_code", { phone: "13800138000", code: "123456" }, "登录失败:"],
    [
      "loginByEmail",
      (a) => a.loginByEmail("abc@example.com", "123456"),
      "login_by_email_code",
      { email: "abc@example.com", code: "123456" },
      "邮箱登录失败:",
    ],
  ];

  it.each(operations)("%s passes its answer through", async (_name, call, command, args) => {
    fake.on(command, () => ({ success: false, message: "验证码已过期", user: null }));
    const { result } = renderAuth();
    let answer: unknown;
    await act(async () => {
      answer = await call(result.current);
    });
    expect(fake.calls).toEqual([{ command, args }]);
    expect(answer).toEqual({ success: false, message: "验证码已过期" });
    expect(toastError).not.toHaveBeenCalled();
    expect(result.current.isLoggedIn).toBe(false);
  });

  it.each(operations)("%s reports a rejection once: logged, mapped, shown", async (_name, call, command, _args, logText) => {
    const failure = "网络请求失败: error sending request for url";
    fake.on(command, () => Promise.reject(failure));
    const { result } = renderAuth();
    let answer: unknown;
    await act(async () => {
      answer = await call(result.current);
    });
    expect(answer).toEqual({ success: false, message: "网络连接失败，请检查网络后重试", reported: true });
    expect(consoleError).toHaveBeenCalledWith("[ERROR]", logText, failure);
    expect(toastError).toHaveBeenCalledTimes(1);
    expect(toastError).toHaveBeenCalledWith("网络连接失败，请检查网络后重试");
  });

  it.each([
    ["login", (a: Auth) => a.login("13800138000", "123456"), "login_by_code"],
    ["loginByEmail", (a: Auth) => a.loginByEmail("abc@example.com", "123456"), "login_by_email_code"],
  ])("%s signs in and saves the user the command answers", async (_name, call, command) => {
    fake.on(command, () => ({ success: true, message: "登录成功", user: STORED_USER }));
    const { result } = renderAuth();
    let answer: unknown;
    await act(async () => {
      answer = await call(result.current);
    });
    expect(answer).toEqual({ success: true, message: "登录成功" });
    expect(result.current).toMatchObject({ isLoggedIn: true, user: STORED_USER });
    expect(storedAuth()).toEqual({ version: 2, state: { isLoggedIn: true, user: STORED_USER } });
  });
});

describe("sign-out", () => {
  it.each([
    ["answers", () => null, false],
    ["fails", () => Promise.reject("网络请求失败: offline"), true],
  ])("signs out when the command %s, without a toast", async (_how, answer, logs) => {
    storeAuth({ isLoggedIn: true, user: STORED_USER });
    fake.on("logout", answer);
    const { result } = renderAuth();
    await act(() => result.current.logout());
    expect(fake.calls).toEqual([{ command: "logout", args: undefined }]);
    expect(result.current).toMatchObject({ isLoggedIn: false, user: null });
    expect(storedAuth()).toEqual(SIGNED_OUT_RECORD);
    expect(toastError).not.toHaveBeenCalled();
    if (logs) expect(consoleError).toHaveBeenCalledWith("[ERROR]", "退出登录失败:", "网络请求失败: offline");
  });
});
