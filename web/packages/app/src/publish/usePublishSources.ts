// What the publish sheet learns when it opens: the accounts (chosen for the networks asked for),
// the file's facts and its cover frames, and each chosen YouTube or TikTok account's options.
import { useEffect, useRef, useState } from "react";
import { backend } from "../backend";
import { socialApi } from "../social/api";
import { loadSocial, useSocial } from "../social/store";
import type { SocialAccount } from "../social/types";
import type { Facts } from "./checks";
import { probeFacts } from "./fit";
import { COVER_FRAMES, preselect, readAccountOptions, type AccountOptions } from "./sheet_logic";

/**
 * The accounts chosen to post to. The export sheet has loaded the accounts already: the sheet
 * opens with them chosen rather than switching them on (and the main button off again) a moment
 * later.
 */
export function useChosenAccounts(networks: readonly string[]) {
  const [chosen, setChosen] = useState<string[]>(() => {
    const now = useSocial.getState();
    return now.loaded ? preselect(now.accounts, networks) : [];
  });
  useEffect(() => {
    let live = true;
    loadSocial().then(
      () => {
        if (!live) return;
        const keys = preselect(useSocial.getState().accounts, networks);
        setChosen((c) => (c.length === keys.length && c.every((k, i) => k === keys[i]) ? c : keys));
      },
      () => undefined,
    );
    return () => void (live = false);
    // Opened once.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const toggle = (key: string, on: boolean) => setChosen((c) => (on ? [...c, key] : c.filter((k) => k !== key)));
  return { chosen, toggle };
}

/** The file's facts (undefined until probed, null when it cannot be) and its cover frames. */
export function usePublishFile(file: string) {
  const [facts, setFacts] = useState<Facts | null | undefined>(undefined);
  const [frames, setFrames] = useState<string[] | undefined>(undefined);
  // The cover frames drawn so far (loaded or failed), counted without a render each.
  const drawn = useRef(0);
  const [framesDrawn, setFramesDrawn] = useState(false);
  useEffect(() => {
    let live = true;
    probeFacts(file).then((f) => live && setFacts(f));
    // The pictures in the answer: ten files asked one by one would keep the sheet waiting.
    backend.filmstrip(file, COVER_FRAMES, 220, true).then(
      (list) => {
        if (!live) return;
        const shown = list.slice(0, COVER_FRAMES);
        setFrames(shown);
        if (!shown.some(Boolean)) setFramesDrawn(true);
      },
      () => {
        if (!live) return;
        setFrames([]);
        setFramesDrawn(true);
      },
    );
    return () => void (live = false);
    // Opened once for one file.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const frameDrawn = () => {
    drawn.current += 1;
    if (drawn.current === frames?.filter(Boolean).length) setFramesDrawn(true);
  };
  return { facts, frames, framesDrawn, frameDrawn };
}

/** The options of each chosen YouTube or TikTok account, asked once; a failure leaves the defaults. */
export function useAccountOptions(chosen: readonly string[], accounts: readonly SocialAccount[]) {
  const [options, setOptions] = useState<Record<string, AccountOptions>>({});
  useEffect(() => {
    for (const key of chosen) {
      const account = accounts.find((a) => a.key === key);
      if (!account || (account.platform !== "youtube" && account.platform !== "tiktok") || key in options) continue;
      setOptions((o) => ({ ...o, [key]: {} }));
      socialApi.options(key).then(
        (answer) => setOptions((o) => ({ ...o, [key]: readAccountOptions(answer) })),
        () => undefined,
      );
    }
  }, [chosen, accounts, options]);
  return options;
}
