import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import type { AuthAnswer } from "../hooks/useAuth";
import { showError } from "../hooks/useToast";
import { CloseButton, Modal } from "./Modal";

export type LoginTab = "email" | "phone";
type Step = "input" | "code";

export const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
export const PHONE_PATTERN = /^1[3-9]\d{9}$/;
export const CODE_PATTERN = /^\d{6}$/;

const COUNTDOWN_SECONDS = 60;
const FOCUS_DELAY_MS = 100;

/** The address as the code step shows it: a local part of three or more characters keeps only its first two. */
export function maskEmail(email: string): string {
  const at = email.indexOf("@");
  return at >= 3 ? `${email.slice(0, 2)}***${email.slice(at)}` : email;
}

/** The number as the code step shows it: the middle four digits hidden. */
export function maskPhone(phone: string): string {
  return phone.replace(/(\d{3})\d{4}(\d{4})/, "$1****$2");
}

const digitsOnly = (text: string, max: number) => text.replace(/\D/g, "").slice(0, max);

/** Seconds left before a resend; starting it again restarts from the full minute. */
function useCountdown() {
  const [seconds, setSeconds] = useState(0);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);

  const clear = useCallback(() => {
    if (timer.current !== null) clearInterval(timer.current);
    timer.current = null;
  }, []);

  const stop = useCallback(() => {
    clear();
    setSeconds(0);
  }, [clear]);

  const start = useCallback(() => {
    clear();
    setSeconds(COUNTDOWN_SECONDS);
    timer.current = setInterval(() => {
      setSeconds((left) => {
        if (left > 1) return left - 1;
        clear();
        return 0;
      });
    }, 1000);
  }, [clear]);

  // The timer ends with the dialog.
  useEffect(() => clear, [clear]);
  return { seconds, start, stop };
}

export interface LoginDialogProps {
  open: boolean;
  onClose: () => void;
  onSendEmailCode: (email: string) => Promise<AuthAnswer>;
  onSendCode: (phone: string) => Promise<AuthAnswer>;
  onLoginByEmail: (email: string, code: string) => Promise<AuthAnswer>;
  onLogin: (phone: string, code: string) => Promise<AuthAnswer>;
  onOpenTerms: () => void;
  onOpenPrivacy: () => void;
}

/** The sign-in dialog: an address or number, then the code sent to it. Every opening starts afresh. */
export function LoginDialog(props: LoginDialogProps) {
  if (!props.open) return null;
  return <LoginCard {...props} />;
}

function LoginCard({
  onClose,
  onSendEmailCode,
  onSendCode,
  onLoginByEmail,
  onLogin,
  onOpenTerms,
  onOpenPrivacy,
}: LoginDialogProps) {
  const [tab, setTab] = useState<LoginTab>("email");
  const [step, setStep] = useState<Step>("input");
  const [email, setEmail] = useState("");
  const [phone, setPhone] = useState("");
  const [code, setCode] = useState("");
  const [busy, setBusy] = useState(false);
  const countdown = useCountdown();

  const targetRef = useRef<HTMLInputElement>(null);
  const codeRef = useRef<HTMLInputElement>(null);
  // The step's field takes the focus a moment after it appears.
  useEffect(() => {
    const field = step === "input" ? targetRef : codeRef;
    const id = setTimeout(() => field.current?.focus(), FOCUS_DELAY_MS);
    return () => clearTimeout(id);
  }, [step, tab]);

  const targetValid = tab === "email" ? EMAIL_PATTERN.test(email) : PHONE_PATTERN.test(phone);
  const codeValid = CODE_PATTERN.test(code);

  /** Runs one call with the dialog busy; a failure the call did not report is shown with `failureText`. */
  const run = async (call: () => Promise<AuthAnswer>, failureText: string, onSuccess: () => void) => {
    setBusy(true);
    try {
      const answer = await call();
      if (answer.success) onSuccess();
      else if (!answer.reported) showError(answer.message);
    } catch {
      showError(failureText);
    } finally {
      setBusy(false);
    }
  };

  const sendToTarget = () => (tab === "email" ? onSendEmailCode(email) : onSendCode(phone));

  const send = () => {
    if (busy || !targetValid) return;
    void run(sendToTarget, "发送失败，请稍后重试", () => {
      setStep("code");
      countdown.start();
    });
  };

  const resend = () => {
    if (busy || countdown.seconds > 0) return;
    void run(sendToTarget, "发送失败，请稍后重试", countdown.start);
  };

  const signIn = () => {
    if (busy || !codeValid) return;
    void run(() => (tab === "email" ? onLoginByEmail(email, code) : onLogin(phone, code)), "登录失败，请稍后重试", onClose);
  };

  const changeTarget = () => {
    setStep("input");
    setCode("");
  };

  const switchTab = (next: LoginTab) => {
    if (next === tab) return;
    setTab(next);
    setStep("input");
    setCode("");
    countdown.stop();
  };

  const onEnter = (action: () => void) => (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") action();
  };

  return (
    <Modal layer="login" label="登录" onClose={onClose} className="relative w-full max-w-sm px-6 pb-5 pt-6">
      <div className="absolute right-3 top-3">
        <CloseButton onClick={onClose} />
      </div>
      <div className="mb-5 flex flex-col items-center gap-3">
        <span className="flex h-12 w-12 items-center justify-center rounded-full bg-blue-100 text-2xl" aria-hidden="true">
          📄
        </span>
        <h2 className="text-xl font-semibold text-gray-900">登录</h2>
      </div>

      <div role="tablist" className="mb-5 flex border-b border-gray-200">
        <TabButton active={tab === "email"} onClick={() => switchTab("email")}>
          邮箱登录
        </TabButton>
        <TabButton active={tab === "phone"} onClick={() => switchTab("phone")}>
          手机号登录
        </TabButton>
      </div>

      {step === "input" ? (
        <>
          <Field label={tab === "email" ? "邮箱" : "手机号"} htmlFor="login-target">
            {tab === "email" ? (
              <input
                key="email"
                id="login-target"
                ref={targetRef}
                type="email"
                value={email}
                placeholder="请输入邮箱地址"
                autoComplete="email"
                onChange={(e) => setEmail(e.target.value.trim())}
                onKeyDown={onEnter(send)}
                className={INPUT_CLASS}
              />
            ) : (
              <input
                key="phone"
                id="login-target"
                ref={targetRef}
                type="tel"
                value={phone}
                placeholder="请输入手机号"
                maxLength={11}
                autoComplete="tel"
                onChange={(e) => setPhone(digitsOnly(e.target.value, 11))}
                onKeyDown={onEnter(send)}
                className={INPUT_CLASS}
              />
            )}
          </Field>
          <PrimaryButton disabled={!targetValid || busy} busy={busy} busyText="发送中..." onClick={send}>
            获取验证码
          </PrimaryButton>
        </>
      ) : (
        <>
          <div className="mb-4 flex items-center justify-between gap-3 rounded-lg bg-gray-50 px-3 py-2 text-sm">
            <span className="min-w-0 truncate text-gray-700" data-testid="login-target">
              {tab === "email" ? maskEmail(email) : maskPhone(phone)}
            </span>
            <button type="button" onClick={changeTarget} className="shrink-0 text-blue-600 hover:text-blue-700">
              修改
            </button>
          </div>
          <Field label="验证码" htmlFor="login-code">
            <div className="flex gap-2">
              <input
                id="login-code"
                ref={codeRef}
                type="text"
                inputMode="numeric"
                value={code}
                placeholder="请输入6位验证码"
                maxLength={6}
                autoComplete="one-time-code"
                onChange={(e) => setCode(digitsOnly(e.target.value, 6))}
                onKeyDown={onEnter(signIn)}
                className={`${INPUT_CLASS} min-w-0 flex-1 font-mono tracking-[0.3em] placeholder:font-sans placeholder:tracking-normal`}
              />
              <button
                type="button"
                onClick={resend}
                disabled={countdown.seconds > 0 || busy}
                className="w-24 shrink-0 rounded-lg border border-gray-300 text-sm text-gray-700 hover:bg-gray-50 disabled:cursor-not-allowed disabled:text-gray-400 disabled:hover:bg-white"
              >
                {countdown.seconds > 0 ? `${countdown.seconds}s` : "重新发送"}
              </button>
            </div>
          </Field>
          <PrimaryButton disabled={!codeValid || busy} busy={busy} busyText="登录中..." onClick={signIn}>
            登录
          </PrimaryButton>
        </>
      )}

      <p className="mt-5 text-center text-xs text-gray-500">
        登录即表示同意{" "}
        <button type="button" onClick={onOpenTerms} className="text-blue-600 hover:underline">
          服务条款
        </button>{" "}
        和{" "}
        <button type="button" onClick={onOpenPrivacy} className="text-blue-600 hover:underline">
          隐私政策
        </button>
      </p>
    </Modal>
  );
}

const INPUT_CLASS =
  "w-full rounded-lg border border-gray-300 px-3 py-2 text-sm text-gray-900 outline-none placeholder:text-gray-400 focus:border-blue-500 focus:ring-2 focus:ring-blue-100";

function TabButton({ active, onClick, children }: { active: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      role="tab"
      aria-selected={active}
      onClick={onClick}
      className={`-mb-px flex-1 border-b-2 py-2 text-sm font-medium ${
        active ? "border-blue-600 text-blue-600" : "border-transparent text-gray-500 hover:text-gray-700"
      }`}
    >
      {children}
    </button>
  );
}

function Field({ label, htmlFor, children }: { label: string; htmlFor: string; children: ReactNode }) {
  return (
    <div className="mb-4">
      <label htmlFor={htmlFor} className="mb-1.5 block text-sm font-medium text-gray-700">
        {label}
      </label>
      {children}
    </div>
  );
}

function PrimaryButton({
  disabled,
  busy,
  busyText,
  onClick,
  children,
}: {
  disabled: boolean;
  busy: boolean;
  busyText: string;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      onClick={onClick}
      disabled={disabled}
      className="flex w-full items-center justify-center gap-2 rounded-lg bg-blue-600 py-2.5 text-sm font-medium text-white hover:bg-blue-700 disabled:cursor-not-allowed disabled:bg-blue-300"
    >
      {busy ? (
        <>
          <span className="h-4 w-4 animate-spin rounded-full border-2 border-white border-t-transparent" aria-hidden="true" />
          {busyText}
        </>
      ) : (
        children
      )}
    </button>
  );
}
