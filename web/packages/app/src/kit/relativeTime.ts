// "Just now", "12 min ago", "Tuesday", "3 Mar", "3 Mar 2023": how Home and the Drive list date a project.

const weekday = new Intl.DateTimeFormat("en-GB", { weekday: "long" });
const dayMonth = new Intl.DateTimeFormat("en-GB", { day: "numeric", month: "short" });
const dayMonthYear = new Intl.DateTimeFormat("en-GB", { day: "numeric", month: "short", year: "numeric" });

export function relativeTime(time: string, now: Date = new Date()): string {
  const then = new Date(time);
  if (!time || Number.isNaN(then.getTime())) return "";
  const minutes = (now.getTime() - then.getTime()) / 60_000;
  if (minutes < 1) return "Just now";
  if (minutes < 60) return `${Math.round(minutes)} min ago`;
  if (minutes < 1440) return `${Math.round(minutes / 60)} h ago`;
  if (minutes < 10080) return weekday.format(then);
  return (then.getFullYear() === now.getFullYear() ? dayMonth : dayMonthYear).format(then);
}
