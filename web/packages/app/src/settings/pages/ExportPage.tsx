// Settings, Export: where exports start and what happens around them. The notifications
// switch is the native side's one setting; the others are preferences.
import { useEffect, useRef, useState } from "react";
import { export_presets } from "@fennlow/engine";
import { backend } from "../../backend/backend";
import { errorMessage } from "../../backend/errors";
import { Button } from "../../kit/Button";
import { Switch } from "../../kit/controls";
import { toast } from "../../kit/toast";
import { set_pref, usePrefs } from "../../prefs/prefs";
import { exportFolderHint } from "../logic";
import { homeFolder, lastNativeSettings, noteNotifications, readNativeSettings } from "../native";
import { Group, PrefSelect, PrefSwitch, Row } from "../parts";

const PRESET_OPTIONS = export_presets.filter((p) => p.id !== "custom").map((p) => ({ value: p.id, label: p.name }));

/** As the native side last answered (off before its first answer), on when it cannot; a change that
 * fails goes back. */
function NotificationsSwitch() {
  const [on, setOn] = useState(() => {
    const known = lastNativeSettings();
    return known !== null && known.notifications !== false;
  });
  const latest = useRef(0);
  useEffect(() => {
    let live = true;
    readNativeSettings().then(
      (s) => live && latest.current === 0 && setOn(s.notifications !== false),
      () => live && latest.current === 0 && setOn(true),
    );
    return () => {
      live = false;
    };
  }, []);
  const change = (next: boolean) => {
    const before = on;
    const ticket = ++latest.current;
    setOn(next);
    backend.notificationsSet(next).then(
      (r) => noteNotifications(r.notifications),
      () => {
        // Only the last change decides what the switch shows.
        if (latest.current === ticket) setOn(before);
      },
    );
  };
  return (
    <Row label="Notify me when an export finishes" hint="Only while Fennlow is in the background">
      <Switch checked={on} label="Notify me when an export finishes" onChange={change} />
    </Row>
  );
}

export function ExportPage() {
  const folder = usePrefs((p) => p.exportFolder);
  const [home, setHome] = useState(() => {
    const known = lastNativeSettings();
    return known ? homeFolder(known) : "";
  });
  useEffect(() => {
    let live = true;
    readNativeSettings().then(
      (s) => live && setHome(homeFolder(s)),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  const change = async () => {
    try {
      const chosen = await backend.pickFolder("Save exports to");
      if (!chosen) return;
      set_pref("exportFolder", chosen);
      toast("Exports start in that folder now.");
    } catch (error) {
      toast(errorMessage(error), { tone: "error" });
    }
  };
  return (
    <Group>
      <PrefSelect pref="exportPreset" label="Start with" options={PRESET_OPTIONS} />
      <Row label="Save to" hint={exportFolderHint(folder, home)}>
        <Button size="s" onClick={() => void change()}>
          Change
        </Button>
      </Row>
      <PrefSwitch
        pref="exportCredits"
        label="Save the credits beside the video"
        hint="When the video uses free stock that asks for credit"
      />
      <NotificationsSwitch />
      <PrefSwitch pref="useGraphicsChip" label="Use the graphics chip" hint="Faster exports, same quality" />
      <PrefSwitch pref="revealAfterExport" label="Show in the folder when done" name="Show the file when done" />
    </Group>
  );
}
