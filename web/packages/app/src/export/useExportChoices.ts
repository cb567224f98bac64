// What the export sheet lets one choose before exporting: the preset and its settings (with the
// graphics chip when the computer has one and the preferences ask for it), the range, and the
// networks to publish to once the file is written.
import { useCallback, useEffect, useState, type RefObject } from "react";
import type { ExportSettings, Project } from "@fennlow/engine";
import { backend } from "../backend";
import { prefsStore } from "../prefs/prefs";
import { loadSocial, useSocial } from "../social/store";
import { shareStore } from "./share";
import { hardwareFamily, initialPreset, settingsFor } from "./sheet_logic";
import type { Publishing } from "./useExportRun";

export function useExportChoices(project: Project | null, open: RefObject<boolean>) {
  const [shared] = useState(() => shareStore.getState());
  const [presetId, setPresetId] = useState(() =>
    project ? initialPreset(project, prefsStore.getState().exportPreset, shared.presetId ?? undefined) : "youtube-1080",
  );
  const [settings, setSettings] = useState<ExportSettings | null>(() => (project ? settingsFor(presetId, project) : null));
  const [encoders, setEncoders] = useState<string[]>([]);
  const [onlyRange, setOnlyRange] = useState(false);
  const [customOpen, setCustomOpen] = useState(presetId === "custom");
  const [publishTo, setPublishTo] = useState<string[]>(() => shared.publishTo.slice());
  // Set once there is a file to publish: the publish sheet then stands in this sheet's place
  // (replacing it when this sheet was showing; opening as any sheet does when asked for at once).
  const [publishing, setPublishing] = useState<Publishing | null>(() =>
    shared.publishFile ? { file: shared.publishFile, networks: shared.publishTo.slice() } : null,
  );
  const [socialFailed, setSocialFailed] = useState(false);
  const socialLoaded = useSocial((s) => s.loaded);
  const providers = useSocial((s) => s.providers);

  const loadPublishing = useCallback(() => {
    setSocialFailed(false);
    loadSocial().catch(() => open.current && setSocialFailed(true));
  }, []);
  useEffect(loadPublishing, [loadPublishing]);

  useEffect(() => {
    backend
      .detectEncoders()
      .then((list) => {
        setEncoders(list);
        const family = hardwareFamily(list);
        if (prefsStore.getState().useGraphicsChip && family !== "none")
          setSettings((s) => (s && s.hardware === "none" ? { ...s, hardware: family } : s));
      })
      .catch(() => setEncoders([]));
  }, []);

  /** A change to the settings makes the preset a custom one. */
  const merge = (next: ExportSettings) => {
    setSettings(next);
    setPresetId("custom");
  };
  const choosePreset = (id: string) => {
    if (!project) return;
    setPresetId(id);
    // Another preset keeps the graphics chip as it stands: on (from the preferences or the
    // switch) stays on, so a pick never undoes what the user asked for.
    setSettings((s) => settingsFor(id, project, s?.hardware ?? "none"));
    setCustomOpen(id === "custom");
  };
  const togglePublish = (platform: string) =>
    setPublishTo((list) => (list.includes(platform) ? list.filter((n) => n !== platform) : [...list, platform]));

  return {
    shared,
    presetId,
    settings,
    merge,
    choosePreset,
    detected: hardwareFamily(encoders),
    onlyRange,
    setOnlyRange,
    customOpen,
    setCustomOpen,
    publishTo,
    togglePublish,
    publishing,
    setPublishing,
    social: { providers, loaded: socialLoaded, failed: socialFailed, retry: loadPublishing },
  };
}
