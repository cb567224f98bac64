// Grading for the selected clip.
export function ColourPanel() {
  return <p className="panel-empty">{"Select a video or photo clip to grade it. Scopes sit next door to read the result."}</p>;
}
