// Picture scopes of the frame under the playhead.
export function ScopesPanel() {
  return <p className="panel-empty">{"The waveform, parade, vectorscope and histogram of the frame under the playhead."}</p>;
}
