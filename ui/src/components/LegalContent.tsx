import type { ReactNode } from "react";

// The static texts behind the links of the sign-in dialog.

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="mb-4 last:mb-0">
      <h3 className="mb-1 font-medium text-gray-900">{title}</h3>
      <p>{children}</p>
    </section>
  );
}

export function TermsContent() {
  return (
    <div className="text-sm leading-relaxed text-gray-700">
      <Section title="一、服务内容">
        Tallyvane 读取您选择的电子发票 PDF，识别购买方、金额、发票号码和类别并汇总。发票的读取和分析全部在本机完成，不上传任何发票文件或识别结果。
      </Section>
      <Section title="二、账号">
        登录是可选的，不登录也能使用全部分析功能。您可以用邮箱或手机号接收验证码登录；请妥善保管验证码，不要转告他人。
      </Section>
      <Section title="三、识别结果">
        识别结果由程序根据发票文字自动得出，可能有遗漏或错误。报销、记账前请以发票原件为准，并核对标记为“待核对”的发票。
      </Section>
      <Section title="四、退出">
        您可以随时在菜单中选择“退出登录”，本机保存的登录信息随即删除。
      </Section>
    </div>
  );
}

export function PrivacyContent() {
  return (
    <div className="text-sm leading-relaxed text-gray-700">
      <Section title="一、发票数据">
        发票文件只在本机读取和分析。分析历史、购买方设置等数据保存在本机，不会发送给我们或任何第三方。
      </Section>
      <Section title="二、登录信息">
        登录时，您填写的邮箱地址或手机号会发送到登录服务，用于发送验证码和确认身份。登录成功后，登录凭证和账号保存在本机的应用数据目录中，以便下次启动时保持登录。
      </Section>
      <Section title="三、网络连接">
        除登录和检查更新外，程序不进行任何网络连接。
      </Section>
      <Section title="四、删除">
        退出登录会删除本机保存的登录凭证；删除历史记录会同时删除其中的分析结果。
      </Section>
    </div>
  );
}
