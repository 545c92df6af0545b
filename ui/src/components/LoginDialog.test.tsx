import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { Toaster } from "react-hot-toast";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAuth, type AuthAnswer } from "../hooks/useAuth";
import type { Platform } from "../platform";
import { createFakePlatform, deferred, type FakePlatform } from "../test/fakePlatform";
import { renderApp } from "../test/renderApp";
import { LoginDialog, maskEmail, maskPhone, type LoginDialogProps } from "./LoginDialog";

const USER = { id: "7", account: "abc@example.com", nickname: "小李" };
const SENT = { success: true, message: "验证码已发送" };

/** The dialog wired to the real sign-in state, as the page wires it, with a way to reopen it. */
function SignInHarness({ platform }: { platform: Platform }) {
  const auth = useAuth(platform);
  const [open, setOpen] = useState(true);
  return (
    <>
      <Toaster />
      <output data-testid="signed-in">{auth.user?.nickname ?? "none"}</output>
      <button type="button" onClick={() => setOpen(true)}>
        reopen
      </button>
      <LoginDialog
        open={open}
        onClose={() => setOpen(false)}
        onSendEmailCode={auth.sendEmailCode}
        onSendCode={auth.sendCode}
        onLoginByEmail={auth.loginByEmail}
        onLogin={auth.login}
        onOpenTerms={() => {}}
        onOpenPrivacy={() => {}}
      />
    </>
  );
}

let fake: FakePlatform;
beforeEach(() => {
  fake = createFakePlatform();
  fake.on("send_email_login_code", () => SENT);
  fake.on("send_login_code", () => SENT);
  fake.on("login_by_email_code", () => ({ success: true, message: "登录成功", user: USER }));
  fake.on("login_by_code", () => ({ success: true, message: "登录成功", user: { ...USER, account: "13800138000" } }));
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const dialog = () => screen.getByRole("dialog", { name: "登录" });
const field = (placeholder: string) => screen.getByPlaceholderText(placeholder) as HTMLInputElement;
const sendButton = () => screen.getByRole("button", { name: "获取验证码" });
const signInButton = () => within(dialog()).getByRole("button", { name: "登录" });
const resendButton = () => within(dialog()).getByRole("button", { name: /^(\d+s|重新发送)$/ });
const commands = () => fake.calls.map((c) => [c.command, c.args]);

function setup() {
  const user = userEvent.setup();
  render(<SignInHarness platform={fake.platform} />);
  return user;
}

/** Types the target of the current tab and sends, landing on the code step. */
async function reachCodeStep(user: ReturnType<typeof userEvent.setup>, tab: "email" | "phone", target: string) {
  if (tab === "phone") await user.click(screen.getByRole("tab", { name: "手机号登录" }));
  await user.type(field(tab === "email" ? "请输入邮箱地址" : "请输入手机号"), target);
  await user.click(sendButton());
  await screen.findByPlaceholderText("请输入6位验证码");
}

describe("input rules", () => {
  it.each([
    ["a@b.c", true],
    ["abc@example.com", true],
    ["  abc@example.com  ", true],
    ["abc@example", false],
    ["a b@c.d", false],
    ["@b.c", false],
    ["a@@b.c", false],
    ["", false],
  ])("e-mail %j enables the send button: %s", (typed, enabled) => {
    setup();
    fireEvent.change(field("请输入邮箱地址"), { target: { value: typed } });
    expect(field("请输入邮箱地址").value).toBe(typed.trim());
    if (enabled) expect(sendButton()).toBeEnabled();
    else expect(sendButton()).toBeDisabled();
  });

  it.each([
    ["138 0013 8000", "13800138000", true],
    ["138-0013-8000", "13800138000", true],
    ["138001380009", "13800138000", true],
    ["12800138000", "12800138000", false],
    ["1380013800", "1380013800", false],
    ["abc", "", false],
  ])("phone typed as %j is kept as %j, send enabled: %s", async (typed, kept, enabled) => {
    const user = setup();
    await user.click(screen.getByRole("tab", { name: "手机号登录" }));
    await user.type(field("请输入手机号"), typed);
    expect(field("请输入手机号").value).toBe(kept);
    if (enabled) expect(sendButton()).toBeEnabled();
    else expect(sendButton()).toBeDisabled();
  });

  it.each([
    ["12a 3456", "123456", true],
    ["1234567", "123456", true],
    ["12345", "12345", false],
  ])("code typed as %j is kept as %j, sign-in enabled: %s", async (typed, kept, enabled) => {
    const user = setup();
    await reachCodeStep(user, "email", "abc@example.com");
    await user.type(field("请输入6位验证码"), typed);
    expect(field("请输入6位验证码").value).toBe(kept);
    if (enabled) expect(signInButton()).toBeEnabled();
    else expect(signInButton()).toBeDisabled();
  });

  it("sends and signs in with Enter only when the text matches", async () => {
    const user = setup();
    await user.type(field("请输入邮箱地址"), "abc@example{Enter}");
    expect(fake.calls).toEqual([]);
    await user.type(field("请输入邮箱地址"), ".com{Enter}");
    await screen.findByPlaceholderText("请输入6位验证码");
    await user.type(field("请输入6位验证码"), "12345{Enter}");
    expect(commands().map(([c]) => c)).toEqual(["send_email_login_code"]);
    await user.type(field("请输入6位验证码"), "6{Enter}");
    await waitFor(() => expect(screen.queryByRole("dialog")).not.toBeInTheDocument());
  });
});

describe("masked target", () => {
  it.each([
    ["ab@x.cn", "ab@x.cn"],
    ["abc@x.cn", "ab***@x.cn"],
    ["zhangsan@example.com", "zh***@example.com"],
  ])("shows the address %s as %s", (address, shown) => {
    expect(maskEmail(address)).toBe(shown);
  });

  it("hides the middle four digits of a number", () => {
    expect(maskPhone("13800138000")).toBe("138****8000");
  });
});

describe("steps of each tab", () => {
  it("signs in by e-mail: code request with the page locale, masked address, sign-in, dialog closed", async () => {
    const user = setup();
    await reachCodeStep(user, "email", "abc@example.com");
    expect(within(dialog()).getByTestId("login-target")).toHaveTextContent("ab***@example.com");
    await user.type(field("请输入6位验证码"), "123456");
    await user.click(signInButton());
    await waitFor(() => expect(screen.queryByRole("dialog")).not.toBeInTheDocument());
    expect(commands()).toEqual([
      ["send_email_login_code", { email: "abc@example.com", locale: "zh_CN" }],
      ["login_by_email_code", { email: "abc@example.com", code: "123456" }],
    ]);
    expect(screen.getByTestId("signed-in")).toHaveTextContent("小李");
    expect(JSON.parse(localStorage.getItem("tallyvane-auth")!)).toEqual({ version: 2, state: { isLoggedIn: true, user: USER } });
  });

  it("signs in by phone: code request, masked number, sign-in, dialog closed", async () => {
    const user = setup();
    await reachCodeStep(user, "phone", "13800138000");
    expect(within(dialog()).getByTestId("login-target")).toHaveTextContent("138****8000");
    await user.type(field("请输入6位验证码"), "654321");
    await user.click(signInButton());
    await waitFor(() => expect(screen.queryByRole("dialog")).not.toBeInTheDocument());
    expect(commands()).toEqual([
      ["send_login_code", { phone: "13800138000" }],
      ["login_by_code", { phone: "13800138000", code: "654321" }],
    ]);
    expect(screen.getByTestId("signed-in")).toHaveTextContent("小李");
  });

  it("shows the busy texts while a call is under way", async () => {
    const user = setup();
    const send = deferred<AuthAnswer>();
    fake.on("send_email_login_code", () => send.promise);
    await user.type(field("请输入邮箱地址"), "abc@example.com");
    await user.click(sendButton());
    expect(within(dialog()).getByRole("button", { name: "发送中..." })).toBeDisabled();
    await act(async () => send.resolve(SENT));
    const login = deferred<AuthAnswer>();
    fake.on("login_by_email_code", () => login.promise);
    await user.type(field("请输入6位验证码"), "123456");
    await user.click(signInButton());
    expect(within(dialog()).getByRole("button", { name: "登录中..." })).toBeDisabled();
    expect(resendButton()).toBeDisabled();
    await act(async () => login.resolve({ success: false, message: "验证码错误" }));
    expect(signInButton()).toBeEnabled();
  });

  it("goes back with 修改, keeping the address and emptying the code", async () => {
    const user = setup();
    await reachCodeStep(user, "email", "abc@example.com");
    await user.type(field("请输入6位验证码"), "123");
    await user.click(within(dialog()).getByRole("button", { name: "修改" }));
    expect(field("请输入邮箱地址").value).toBe("abc@example.com");
    await user.click(sendButton());
    expect(((await screen.findByPlaceholderText("请输入6位验证码")) as HTMLInputElement).value).toBe("");
  });

  it("switching tabs on the code step returns to the other tab's input with its text kept", async () => {
    const user = setup();
    await user.click(screen.getByRole("tab", { name: "手机号登录" }));
    await user.type(field("请输入手机号"), "13800138000");
    await user.click(screen.getByRole("tab", { name: "邮箱登录" }));
    await reachCodeStep(user, "email", "abc@example.com");
    await user.click(screen.getByRole("tab", { name: "手机号登录" }));
    expect(screen.queryByPlaceholderText("请输入6位验证码")).not.toBeInTheDocument();
    expect(field("请输入手机号").value).toBe("13800138000");
    expect(screen.getByRole("tab", { name: "手机号登录" })).toHaveAttribute("aria-selected", "true");
    await user.click(screen.getByRole("tab", { name: "邮箱登录" }));
    expect(field("请输入邮箱地址").value).toBe("abc@example.com");
  });

  it("reopens on the e-mail tab's input step with empty fields", async () => {
    const user = setup();
    await reachCodeStep(user, "phone", "13800138000");
    await user.type(field("请输入6位验证码"), "12");
    await user.click(within(dialog()).getByRole("button", { name: "关闭" }));
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "reopen" }));
    expect(screen.getByRole("tab", { name: "邮箱登录" })).toHaveAttribute("aria-selected", "true");
    expect(field("请输入邮箱地址").value).toBe("");
    await user.click(screen.getByRole("tab", { name: "手机号登录" }));
    expect(field("请输入手机号").value).toBe("");
  });

  it("closes on a click outside the card", async () => {
    const user = setup();
    await user.click(dialog().parentElement!);
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
  });

  it("puts the focus into the field of the step", async () => {
    const user = setup();
    await waitFor(() => expect(field("请输入邮箱地址")).toHaveFocus());
    await user.click(screen.getByRole("tab", { name: "手机号登录" }));
    await waitFor(() => expect(field("请输入手机号")).toHaveFocus());
    await user.type(field("请输入手机号"), "13800138000");
    await user.click(sendButton());
    await waitFor(() => expect(field("请输入6位验证码")).toHaveFocus());
  });
});

describe("countdown", () => {
  // Only the countdown's one-second timer is faked; the rest of the page runs on real time.
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
  });
  const tick = (ms: number) => act(() => vi.advanceTimersByTime(ms));

  it("counts down from 60 after a send and allows a resend at 0", async () => {
    const user = setup();
    await reachCodeStep(user, "email", "abc@example.com");
    expect(resendButton()).toHaveTextContent("60s");
    expect(resendButton()).toBeDisabled();
    tick(1000);
    expect(resendButton()).toHaveTextContent("59s");
    tick(58_000);
    expect(resendButton()).toHaveTextContent("1s");
    tick(1000);
    expect(resendButton()).toHaveTextContent("重新发送");
    expect(resendButton()).toBeEnabled();
    tick(5000);
    expect(resendButton()).toHaveTextContent("重新发送");

    await user.click(resendButton());
    await waitFor(() => expect(resendButton()).toHaveTextContent("60s"));
    expect(field("请输入6位验证码")).toBeInTheDocument();
    expect(commands().map(([c]) => c)).toEqual(["send_email_login_code", "send_email_login_code"]);
  });

  it("keeps counting through 修改 and starts anew on the next send", async () => {
    const user = setup();
    await reachCodeStep(user, "email", "abc@example.com");
    tick(10_000);
    await user.click(within(dialog()).getByRole("button", { name: "修改" }));
    tick(5000);
    await user.click(sendButton());
    await waitFor(() => expect(resendButton()).toHaveTextContent("60s"));
    tick(1000);
    expect(resendButton()).toHaveTextContent("59s");
  });

  it("is stopped by a change of tab", async () => {
    const user = setup();
    await reachCodeStep(user, "email", "abc@example.com");
    await user.click(screen.getByRole("tab", { name: "手机号登录" }));
    expect(vi.getTimerCount()).toBe(0);
  });

  it("is not restarted by a refused resend", async () => {
    const user = setup();
    await reachCodeStep(user, "email", "abc@example.com");
    tick(60_000);
    fake.on("send_email_login_code", () => ({ success: false, message: "发送过于频繁" }));
    await user.click(resendButton());
    expect(await screen.findByText("发送过于频繁")).toBeInTheDocument();
    expect(resendButton()).toHaveTextContent("重新发送");
  });
});

describe("failures", () => {
  it("maps a wrong code to its text and stays on the code step with the code", async () => {
    const user = setup();
    fake.on("login_by_email_code", () => ({ success: false, message: "验证码错误", user: null }));
    await reachCodeStep(user, "email", "abc@example.com");
    await user.type(field("请输入6位验证码"), "000000");
    await user.click(signInButton());
    expect(await screen.findByText("验证码错误，请重新输入")).toBeInTheDocument();
    expect(field("请输入6位验证码").value).toBe("000000");
    expect(signInButton()).toBeEnabled();
    expect(screen.getByTestId("signed-in")).toHaveTextContent("none");
    expect(localStorage.getItem("tallyvane-auth")).toBeNull();
  });

  it.each([
    ["网络请求失败: error sending request", "网络连接失败，请检查网络后重试"],
    ["解析响应失败: expected value at line 1 column 1", "服务器响应异常，请稍后重试"],
  ])("a send rejected with %j shows %j once and keeps the address", async (rejection, shown) => {
    const user = setup();
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    fake.on("send_email_login_code", () => Promise.reject(rejection));
    await user.type(field("请输入邮箱地址"), "abc@example.com");
    await user.click(sendButton());
    expect(await screen.findByText(shown)).toBeInTheDocument();
    expect(screen.getAllByText(shown)).toHaveLength(1);
    expect(errors).toHaveBeenCalledWith("[ERROR]", "发送邮箱验证码失败:", rejection);
    expect(field("请输入邮箱地址").value).toBe("abc@example.com");
    expect(sendButton()).toBeEnabled();
  });

  it("a phone sign-in with the gateway unreachable shows the network text and keeps the step", async () => {
    const user = setup();
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    fake.on("login_by_code", () => Promise.reject("网络请求失败: connection refused"));
    await reachCodeStep(user, "phone", "13800138000");
    await user.type(field("请输入6位验证码"), "123456");
    await user.click(signInButton());
    expect(await screen.findByText("网络连接失败，请检查网络后重试")).toBeInTheDocument();
    expect(errors).toHaveBeenCalledWith("[ERROR]", "登录失败:", "网络请求失败: connection refused");
    expect(field("请输入6位验证码").value).toBe("123456");
  });

  it("shows a refusal's own message", async () => {
    const user = setup();
    fake.on("send_login_code", () => ({ success: false, message: "该手机号已被限制" }));
    await user.click(screen.getByRole("tab", { name: "手机号登录" }));
    await user.type(field("请输入手机号"), "13800138000");
    await user.click(sendButton());
    expect(await screen.findByText("该手机号已被限制")).toBeInTheDocument();
    expect(field("请输入手机号").value).toBe("13800138000");
  });
});

describe("operations that fail by themselves", () => {
  const props = (overrides: Partial<LoginDialogProps>): LoginDialogProps => ({
    open: true,
    onClose: vi.fn(),
    onSendEmailCode: vi.fn(async () => SENT),
    onSendCode: vi.fn(async () => SENT),
    onLoginByEmail: vi.fn(async () => SENT),
    onLogin: vi.fn(async () => SENT),
    onOpenTerms: vi.fn(),
    onOpenPrivacy: vi.fn(),
    ...overrides,
  });

  const failing = vi.fn(async (): Promise<AuthAnswer> => Promise.reject(new Error("boom")));

  it.each([
    ["send", { onSendEmailCode: failing }, false, "发送失败，请稍后重试"],
    ["sign-in", { onLoginByEmail: failing }, true, "登录失败，请稍后重试"],
  ])("a failing %s shows its own text", async (_what, overrides, atSignIn, shown) => {
    const user = userEvent.setup();
    const given = props(overrides);
    render(
      <>
        <Toaster />
        <LoginDialog {...given} />
      </>,
    );
    await user.type(field("请输入邮箱地址"), "abc@example.com");
    await user.click(sendButton());
    if (atSignIn) {
      await user.type(await screen.findByPlaceholderText("请输入6位验证码"), "123456");
      await user.click(signInButton());
    }
    expect(await screen.findByText(shown)).toBeInTheDocument();
    expect(given.onClose).not.toHaveBeenCalled();
  });
});

describe("sign-in in the page", () => {
  it("opens from the user card, shows the terms and privacy over it and signs in", async () => {
    const user = userEvent.setup();
    fake.store.seedValue("tallyvane-onboarding", { version: 1, hasSeenWelcome: true });
    renderApp(fake);
    await user.click(await screen.findByRole("button", { name: "登录" }));
    expect(dialog()).toBeInTheDocument();
    expect(dialog()).toHaveTextContent("登录即表示同意 服务条款 和 隐私政策");

    for (const title of ["服务条款", "隐私政策"]) {
      await user.click(within(dialog()).getByRole("button", { name: title }));
      const text = screen.getByRole("dialog", { name: title });
      const z = (el: HTMLElement) => Number(el.parentElement!.style.zIndex);
      expect(z(text)).toBeGreaterThan(z(dialog()));
      await user.click(within(text).getAllByRole("button", { name: "关闭" })[0]);
      expect(screen.queryByRole("dialog", { name: title })).not.toBeInTheDocument();
      expect(dialog()).toBeInTheDocument();
    }

    await reachCodeStep(user, "email", "abc@example.com");
    await user.type(field("请输入6位验证码"), "123456");
    await user.click(signInButton());
    expect(await screen.findByText("小李")).toBeInTheDocument();
    expect(screen.getByText("abc@example.com")).toBeInTheDocument();
    expect(screen.queryByRole("dialog", { name: "登录" })).not.toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "菜单" }));
    expect(screen.getByRole("menuitem", { name: /退出登录/ })).toBeInTheDocument();
  });
});
