// Settings, Media cache: what the caches take, clearing them, where things are kept, and
// putting every setting back.
import { useEffect, useState } from "react";
import { backend, type CacheSizes } from "../../backend/backend";
import { errorMessage } from "../../backend/errors";
import { Button } from "../../kit/Button";
import { toast } from "../../kit/toast";
import { PREF_CHOICES, reset_prefs, usePrefs } from "../../prefs/prefs";
import { themeStore } from "../../prefs/theme";
import { barPercent, CACHE_SEGMENTS, sizeText } from "../logic";
import {
  lastCacheSizes,
  lastNativeSettings,
  noteCacheSizes,
  readCacheSizes,
  readNativeSettings,
  shownFolder,
  type NativeSettings,
} from "../native";
import { Group, PrefSelect, PrefSwitch, Row } from "../parts";

function CacheBar({ sizes, limitGb }: { sizes: CacheSizes | null; limitGb: number }) {
  return (
    <div className="cache-meter">
      <div className="cache-meter__total">
        <strong>{sizes ? sizeText(sizes.total) : "…"}</strong>
        <span>of {limitGb} GB</span>
      </div>
      <div className="cache-meter__bar" aria-hidden>
        {sizes &&
          CACHE_SEGMENTS.map((seg, i) => (
            <span
              key={seg.name}
              className={`cache-meter__segment cache-meter__segment--${i}`}
              style={{ width: `${barPercent(seg.bytes(sizes), limitGb)}%` }}
            />
          ))}
      </div>
      <ul className="cache-meter__legend">
        {CACHE_SEGMENTS.map((seg, i) => (
          <li key={seg.name}>
            <span className={`cache-meter__dot cache-meter__segment--${i}`} aria-hidden />
            <span>{seg.name}</span>
            <span className="cache-meter__size">{sizes ? sizeText(seg.bytes(sizes)) : "…"}</span>
          </li>
        ))}
      </ul>
    </div>
  );
}

function FolderRow({ label, folder, which }: { label: string; folder: string; which: "projects" | "cache" }) {
  const show = () => backend.revealFolder(which).catch((error) => toast(errorMessage(error), { tone: "error" }));
  return (
    <Row label={label} hint={folder}>
      <Button size="s" tooltip="Show in the file manager" onClick={() => void show()}>
        Show
      </Button>
    </Row>
  );
}

export function StoragePage() {
  const limitGb = usePrefs((p) => p.cacheLimitGb);
  const [sizes, setSizes] = useState<CacheSizes | null>(lastCacheSizes);
  const [clearing, setClearing] = useState(false);
  const [native, setNative] = useState<NativeSettings | null>(lastNativeSettings);

  useEffect(() => {
    let live = true;
    readCacheSizes().then(
      (s) => live && setSizes(s),
      () => undefined,
    );
    readNativeSettings().then(
      (s) => live && setNative(s),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);

  const clear = async () => {
    setClearing(true);
    try {
      setSizes(noteCacheSizes(await backend.clearCache()));
      toast("Cache cleared.");
    } catch (error) {
      toast(errorMessage(error), { tone: "error" });
    } finally {
      setClearing(false);
    }
  };

  return (
    <>
      <Group title="Cache">
        <CacheBar sizes={sizes} limitGb={limitGb} />
        <PrefSwitch
          pref="autoProxyLarge"
          label="Optimise 4K video as it comes in"
          hint="Smooth playback while you edit; export always uses the original"
        />
        <PrefSelect
          pref="cacheLimitGb"
          label="Keep the cache under"
          options={PREF_CHOICES.cacheLimitGb.map((gb) => ({ value: gb, label: `${gb} GB` }))}
        />
        <Row label="Clear the cache" hint="Thumbnails and optimised copies are made again when needed">
          <Button size="s" disabled={clearing || sizes?.total === 0} onClick={() => void clear()}>
            {clearing ? "Clearing" : "Clear"}
          </Button>
        </Row>
      </Group>
      <Group title="Where things are kept">
        <FolderRow label="Projects" folder={native ? shownFolder(native, native.projectsDir) : ""} which="projects" />
        <FolderRow label="Cache" folder={native ? shownFolder(native, native.cacheDir) : ""} which="cache" />
      </Group>
      <Group>
        <Row label="Reset all settings" hint="Theme, shortcuts and everything on these pages">
          <Button
            size="s"
            onClick={() => {
              reset_prefs();
              // The hint promises the theme too, which the preference record does not hold.
              themeStore.getState().set("system");
              toast("Settings are back to the defaults.");
            }}
          >
            Reset
          </Button>
        </Row>
      </Group>
    </>
  );
}
