// Controls for the selected clip.
export function InspectorPanel() {
  return <p className="panel-empty">{"Select a clip to change its position, size, speed and sound."}</p>;
}
