import type { UserInfo } from "../lib/types";

function PersonIcon({ className }: { className: string }) {
  return (
    <svg viewBox="0 0 24 24" className={className} fill="none" stroke="currentColor" strokeWidth="1.8" aria-hidden="true">
      <circle cx="12" cy="8" r="4" />
      <path d="M4 20c0-4 3.6-6 8-6s8 2 8 6" strokeLinecap="round" />
    </svg>
  );
}

export function UserCard({ user, onLogin }: { user: UserInfo | null; onLogin: () => void }) {
  if (user) {
    return (
      <div className="flex items-center gap-3 rounded-lg bg-blue-50 p-3">
        <span className="flex h-9 w-9 shrink-0 items-center justify-center rounded-full bg-blue-500">
          <PersonIcon className="h-5 w-5 text-white" />
        </span>
        <div className="min-w-0">
          <div className="truncate text-sm font-medium text-gray-800">{user.nickname}</div>
          <div className="truncate text-xs text-gray-500">{user.account}</div>
        </div>
      </div>
    );
  }
  return (
    <div className="flex items-center gap-3 rounded-lg bg-gray-50 p-3">
      <span className="flex h-9 w-9 shrink-0 items-center justify-center rounded-full bg-gray-200">
        <PersonIcon className="h-5 w-5 text-gray-500" />
      </span>
      <span className="flex-1 text-sm text-gray-500">未登录</span>
      <button type="button" onClick={onLogin} className="rounded-md bg-blue-600 px-3 py-1 text-xs text-white hover:bg-blue-700">
        登录
      </button>
    </div>
  );
}
