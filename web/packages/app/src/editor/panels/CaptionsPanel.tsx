// The project's captions.
export function CaptionsPanel() {
  return <p className="panel-empty">{"Import an SRT or WebVTT file, or write captions, to see them here."}</p>;
}
