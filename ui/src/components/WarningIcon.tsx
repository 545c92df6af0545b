export function WarningIcon({ className = "h-4 w-4" }: { className?: string }) {
  return (
    <svg viewBox="0 0 20 20" className={className} fill="currentColor" aria-hidden="true">
      <path d="M8.26 3.1c.77-1.33 2.7-1.33 3.47 0l6.02 10.4c.77 1.33-.19 3-1.73 3H3.97c-1.54 0-2.5-1.67-1.73-3L8.26 3.1zM10 7a.9.9 0 00-.9.9v3.2a.9.9 0 001.8 0V7.9A.9.9 0 0010 7zm0 8a1 1 0 100-2 1 1 0 000 2z" />
    </svg>
  );
}
