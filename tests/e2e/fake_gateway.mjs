// A stand-in for the sign-in gateway on 127.0.0.1 (plain HTTP: the program
// reaches it only in automation mode, through TALLYVANE_AUTOMATION_GATEWAY).
// It sends no codes: the one valid code is GOOD_CODE.
import { createServer } from 'node:http';

export const GOOD_CODE = '246810';
export const TOKEN = 'e2e-token-7f3a';

const envelope = (code, message, data) => JSON.stringify({ code, message, data: data ?? null });

function answer(path, body) {
  switch (path) {
    case '/tallyvane/auth/sendLoginMobileVerCode':
    case '/tallyvane/email-auth/sendLoginEmailVerCode':
      return envelope(200, 'ok');
    case '/tallyvane/auth/loginByMobileVerCode':
    case '/tallyvane/email-auth/loginByEmailVerCode':
      return body.verCode === GOOD_CODE
        ? envelope(200, 'ok', { token: TOKEN, user: { nickName: '测试用户' } })
        : envelope(401, '验证码错误');
    case '/tallyvane/auth/logout':
      return envelope(200, 'ok');
    default:
      return envelope(404, 'no such path');
  }
}

// Starts the gateway; `requests` lists what arrived, in order.
export async function startGateway() {
  const requests = [];
  const server = createServer((request, response) => {
    let raw = '';
    request.setEncoding('utf8');
    request.on('data', (chunk) => { raw += chunk; });
    request.on('end', () => {
      let body = {};
      try { body = raw ? JSON.parse(raw) : {}; } catch { body = { unparsable: raw }; }
      requests.push({ method: request.method, path: request.url, headers: request.headers, body });
      response.writeHead(200, { 'Content-Type': 'application/json' });
      response.end(answer(request.url, body));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// An address on which nothing listens.
export async function unusedAddress() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return `http://127.0.0.1:${port}`;
}
