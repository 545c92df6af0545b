/** Keeps the web view's context menu and inspector shortcuts away from the user. */
export function blockInspection(doc: Document) {
  doc.addEventListener("contextmenu", (e) => e.preventDefault());
  doc.addEventListener("keydown", (e) => {
    const key = e.key.toUpperCase();
    const inspector =
      key === "F12" ||
      ((e.ctrlKey || e.metaKey) && e.shiftKey && ["I", "J", "C"].includes(key)) ||
      (e.metaKey && e.altKey && ["I", "J", "C"].includes(key)) ||
      ((e.ctrlKey || e.metaKey) && key === "U");
    if (inspector) e.preventDefault();
  });
}
