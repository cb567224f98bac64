// The mixer: a strip for every sound track.
export function MixerPanel() {
  return <p className="panel-empty">{"Track faders, pan, mute and solo for every sound track."}</p>;
}
