// A bar that shows `percent` (0–100) as it stands. It has no width
// transition: progress events may come faster than any animation, and a bar
// must never trail the figure printed beside it.
export function ProgressBar({ percent, className = "" }: { percent: number; className?: string }) {
  return (
    <div
      className={`h-2 w-full overflow-hidden rounded-full bg-gray-200 ${className}`}
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={percent}
    >
      <div className="h-full rounded-full bg-blue-500" style={{ width: `${percent}%` }} />
    </div>
  );
}
