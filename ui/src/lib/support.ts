/// <reference types="vite/client" />
/**
 * The support chat page, opened with WeChat's scanner from the contact
 * panel's QR code. A build setting: VITE_SUPPORT_URL overrides the default.
 */
export const SUPPORT_URL: string = import.meta.env.VITE_SUPPORT_URL || "https://support.quorvel.cn/tallyvane/chat";
