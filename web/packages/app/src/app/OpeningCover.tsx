import { openingProject } from "../project/driver";

/**
 * While a project file opens, the window says so over whatever screen was showing: the project
 * open before is no longer the one being worked on, and a long file takes a while to read.
 */
export function OpeningCover() {
  const name = openingProject((s) => s.name);
  if (name === null) return null;
  return (
    <div className="opening-cover" role="status" aria-live="polite">
      <span className="spinner" aria-hidden />
      <span>
        Opening <span className="opening-cover__name">“{name}”</span>…
      </span>
    </div>
  );
}
