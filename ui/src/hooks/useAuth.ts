import { useCallback, useState } from "react";
import type { Platform } from "../platform";
import { getErrorMessage } from "../lib/errors";
import { logger } from "../lib/logger";
import { loadAuthState, saveAuthState, type AuthState } from "../lib/storage";
import type { UserInfo } from "../lib/types";
import { showError, useToast } from "./useToast";

const SIGNED_OUT: AuthState = { isLoggedIn: false, user: null };

/** What a send-code or sign-in operation answers to the sign-in dialog. */
export interface AuthAnswer {
  success: boolean;
  message: string;
  /** The failure has already been shown to the user. */
  reported?: boolean;
}

interface SendCodeResponse {
  success: boolean;
  message: string;
}

interface LoginResponse {
  success: boolean;
  message: string;
  user?: UserInfo | null;
}

/** Page language sent with every e-mail code request. */
const EMAIL_LOCALE = "zh_CN";

/**
 * Runs one account command. A rejection (the host could not reach or read the
 * gateway) is logged with `logText`, shown through the error texts and
 * answered as a reported failure carrying the shown text.
 */
async function guarded<T extends AuthAnswer>(logText: string, call: () => Promise<T>): Promise<T | AuthAnswer> {
  try {
    return await call();
  } catch (error) {
    logger.error(logText, error);
    showError(error);
    return { success: false, message: getErrorMessage(error), reported: true };
  }
}

const answerOf = ({ success, message, reported }: AuthAnswer): AuthAnswer =>
  reported ? { success, message, reported } : { success, message };

/** The sign-in state of the page: read at start, restored from the backend, changed by sign-in and sign-out. */
export function useAuth(platform: Platform) {
  const [state, setState] = useState<AuthState>(() => loadAuthState());
  const [isLoaded, setIsLoaded] = useState(false);
  const toast = useToast();

  const adopt = useCallback((next: AuthState) => {
    setState(next);
    saveAuthState(next);
  }, []);

  const restore = useCallback(async () => {
    const stored = loadAuthState();
    setState(stored);
    try {
      if (stored.isLoggedIn && stored.user) {
        const user = await platform.invoke<UserInfo | null>("verify_and_refresh_user").catch((error) => {
          logger.error("验证用户信息失败:", error);
          return null;
        });
        if (user) {
          adopt({ isLoggedIn: true, user });
        } else {
          logger.warn("[AUTH] 验证失败，清除本地登录状态");
          adopt(SIGNED_OUT);
          toast.error("登录已失效，请重新登录");
        }
      }
    } catch (error) {
      logger.error("[AUTH] 启动验证异常:", error);
    }
    setIsLoaded(true);
  }, [platform, adopt, toast]);

  const sendCode = useCallback(
    async (phone: string) =>
      answerOf(await guarded("发送验证码失败:", () => platform.invoke<SendCodeResponse>("send_login_code", { phone }))),
    [platform],
  );

  const sendEmailCode = useCallback(
    async (email: string) =>
      answerOf(
        await guarded("发送邮箱验证码失败:", () =>
          platform.invoke<SendCodeResponse>("send_email_login_code", { email, locale: EMAIL_LOCALE }),
        ),
      ),
    [platform],
  );

  /** Signs in with the answer of one sign-in command. */
  const signIn = useCallback(
    async (logText: string, call: () => Promise<LoginResponse>) => {
      const answer: LoginResponse | AuthAnswer = await guarded(logText, call);
      const user = "user" in answer ? answer.user : null;
      if (answer.success && user) adopt({ isLoggedIn: true, user });
      return answerOf(answer);
    },
    [adopt],
  );

  const login = useCallback(
    (phone: string, code: string) =>
      signIn("登录失败:", () => platform.invoke<LoginResponse>("login_by_code", { phone, code })),
    [platform, signIn],
  );

  const loginByEmail = useCallback(
    (email: string, code: string) =>
      signIn("邮箱登录失败:", () => platform.invoke<LoginResponse>("login_by_email_code", { email, code })),
    [platform, signIn],
  );

  // A failed sign-out is only logged: the page signs out all the same.
  const logout = useCallback(async () => {
    try {
      await platform.invoke("logout");
    } catch (error) {
      logger.error("退出登录失败:", error);
    }
    adopt(SIGNED_OUT);
  }, [platform, adopt]);

  return {
    isLoggedIn: state.isLoggedIn,
    user: state.user,
    isLoaded,
    restore,
    sendCode,
    sendEmailCode,
    login,
    loginByEmail,
    logout,
  };
}
