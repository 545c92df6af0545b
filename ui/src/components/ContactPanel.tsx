import { QRCodeSVG } from "qrcode.react";
import { SUPPORT_URL } from "../lib/support";

/** The body of "联系客服": the support chat as a QR code to scan with WeChat. */
export function ContactPanel({ url = SUPPORT_URL }: { url?: string }) {
  return (
    <div className="flex flex-col items-center py-2">
      <div className="rounded-xl border border-gray-100 bg-white p-3 shadow-sm">
        <QRCodeSVG value={url} size={180} level="H" aria-label="客服二维码" role="img" />
      </div>
      <p className="mt-4 text-sm text-gray-700">使用微信扫一扫</p>
      <p className="mt-1 text-xs text-gray-400">工作日 9:00-18:00 在线服务</p>
    </div>
  );
}
