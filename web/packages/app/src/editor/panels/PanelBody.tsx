// What each dock panel shows.
import type { ReactElement } from "react";
import type { PanelId } from "../layout/dock";
import { CaptionsPanel } from "./CaptionsPanel";
import { ColourPanel } from "./ColourPanel";
import { HistoryPanel } from "./HistoryPanel";
import { InspectorPanel } from "./InspectorPanel";
import { LibraryPanel } from "./LibraryPanel";
import { MarkersPanel } from "./MarkersPanel";
import { MediaPanel } from "./MediaPanel";
import { MixerPanel } from "./MixerPanel";
import { ScopesPanel } from "./ScopesPanel";
import { SoundPanel } from "./SoundPanel";

const BODIES: Record<PanelId, () => ReactElement | null> = {
  browser: MediaPanel,
  effects: LibraryPanel,
  inspector: InspectorPanel,
  colour: ColourPanel,
  scopes: ScopesPanel,
  mixer: MixerPanel,
  sound: SoundPanel,
  markers: MarkersPanel,
  history: HistoryPanel,
  captions: CaptionsPanel,
};

export function PanelBody({ panel }: { panel: PanelId }) {
  const Body = BODIES[panel];
  return <Body />;
}
