// The mixer: a strip for every sound track.
import { MixerStrips } from "../mixer/MixerStrips";

export function MixerPanel() {
  return <MixerStrips />;
}
