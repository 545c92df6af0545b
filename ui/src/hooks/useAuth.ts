import { useCallback, useState } from "react";
import type { Platform } from "../platform";
import { logger } from "../lib/logger";
import { loadAuthState, saveAuthState, type AuthState } from "../lib/storage";
import type { UserInfo } from "../lib/types";
import { showError, useToast } from "./useToast";

const SIGNED_OUT: AuthState = { isLoggedIn: false, user: null };

/** The sign-in state of the page: read at start, restored from the backend, ended by sign-out. */
export function useAuth(platform: Platform) {
  const [state, setState] = useState<AuthState>(() => loadAuthState());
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
  }, [platform, adopt, toast]);

  const logout = useCallback(async () => {
    try {
      await platform.invoke("logout");
    } catch (error) {
      logger.error("退出登录失败:", error);
      showError(error);
    }
    adopt(SIGNED_OUT);
  }, [platform, adopt]);

  return { isLoggedIn: state.isLoggedIn, user: state.user, restore, logout };
}
