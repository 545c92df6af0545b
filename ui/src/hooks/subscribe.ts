import type { Platform, Unsubscribe } from "../platform";

/**
 * Subscribes to a host event for the life of an effect; a subscription that
 * completes after the effect was cleaned up is ended at once.
 */
export function subscribe<T>(platform: Platform, event: string, handler: (payload: T) => void): Unsubscribe {
  let active = true;
  let stop: Unsubscribe | null = null;
  platform.listen<T>(event, (payload) => active && handler(payload)).then(
    (unlisten) => {
      if (active) stop = unlisten;
      else unlisten();
    },
    () => {},
  );
  return () => {
    active = false;
    stop?.();
  };
}
