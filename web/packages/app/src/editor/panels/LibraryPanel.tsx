// The library of effects, transitions, titles and sound effects.
export function LibraryPanel() {
  return <p className="panel-empty">{"Effects, transitions, titles and sound effects to drag onto clips."}</p>;
}
