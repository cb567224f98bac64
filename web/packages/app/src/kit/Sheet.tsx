import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { createPortal, flushSync } from "react-dom";
import { IconButton } from "./Button";

// How many sheets are over the window: what lies under their blur need not redraw its every
// change (each would blur the whole window again), only catch up when the last one closes.
let sheetsOpen = 0;
const sheetWatchers = new Set<() => void>();
function countSheet(by: number): void {
  sheetsOpen += by;
  for (const w of sheetWatchers) w();
}
const watchSheets = (w: () => void) => {
  sheetWatchers.add(w);
  return () => void sheetWatchers.delete(w);
};
export const useSheetOpen = (): boolean => useSyncExternalStore(watchSheets, () => sheetsOpen > 0);

/** A rectangle of the window, in pixels. */
interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

/**
 * The window's blur, once the card has settled, in four pieces around it rather than one under
 * it: a compositor blurs a whole backdrop again for any change over it, so the card's own changes
 * (an export's progress, once a second for minutes) would blur the whole window each time. The
 * pieces reach `inset` into the card, under its rounded corners; each is drawn `reach` wider than
 * it shows, so that near a joint its blur reads the picture past the joint, nearly as one blur
 * would. None reaches the card's content, which is where its changes are.
 */
function blurPieces(
  window: { w: number; h: number },
  card: { left: number; top: number; right: number; bottom: number },
  inset: number,
): Box[] {
  const top = Math.max(0, card.top + inset);
  const bottom = Math.min(window.h, card.bottom - inset);
  const left = Math.max(0, card.left + inset);
  const right = Math.min(window.w, card.right - inset);
  if (bottom <= top || right <= left) return [{ x: 0, y: 0, w: window.w, h: window.h }];
  return [
    { x: 0, y: 0, w: window.w, h: top },
    { x: 0, y: bottom, w: window.w, h: window.h - bottom },
    { x: 0, y: top, w: left, h: bottom - top },
    { x: right, y: top, w: window.w - right, h: bottom - top },
  ].filter((b) => b.w > 0 && b.h > 0);
}

interface Settled {
  pieces: Box[];
  reach: number;
}

/** Where a settled card leaves the window's blur to pieces around it (see `blurPieces`). */
function settledPieces(card: HTMLElement, scrim: HTMLElement): Settled {
  const style = getComputedStyle(card);
  const px = (v: string) => parseFloat(v) || 0;
  const radius = Math.max(
    px(style.borderTopLeftRadius),
    px(style.borderTopRightRadius),
    px(style.borderBottomLeftRadius),
    px(style.borderBottomRightRadius),
  );
  const padding = Math.min(px(style.paddingTop), px(style.paddingRight), px(style.paddingBottom), px(style.paddingLeft));
  // Deep enough that the pieces meet under a rounded corner (its curve leaves the square at
  // 1 − 1/√2 of the radius from each side), and whole pixels, as the compositor draws them.
  const inset = Math.ceil(radius * (1 - Math.SQRT1_2)) + 1;
  const left = card.offsetLeft;
  const top = card.offsetTop;
  return {
    pieces: blurPieces(
      { w: scrim.clientWidth, h: scrim.clientHeight },
      { left, top, right: left + card.offsetWidth, bottom: top + card.offsetHeight },
      inset,
    ),
    reach: Math.max(0, Math.floor(padding) - inset),
  };
}

/** The open sheets' cards, the top one last: only it takes the keys and keeps the focus. */
const openSheets: HTMLElement[] = [];

const TABBABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"]), [contenteditable="true"]';

/** The controls Tab reaches inside a card, in order: shown ones only. */
function tabbables(card: HTMLElement): HTMLElement[] {
  return [...card.querySelectorAll<HTMLElement>(TABBABLE)].filter((el) => el.tabIndex >= 0 && el.getClientRects().length > 0);
}

/** Tab and Shift+Tab go round the card's controls, never out of it. */
function keepTab(card: HTMLElement, e: KeyboardEvent): void {
  const list = tabbables(card);
  if (list.length === 0) {
    e.preventDefault();
    card.focus();
    return;
  }
  const active = document.activeElement;
  const last = list.length - 1;
  const at = list.findIndex((el) => el === active);
  // Between the first and the last control the browser's own order serves; from the last it
  // goes round to the first, and back; from the card itself to either end.
  if (at < 0 ? active !== card && card.contains(active) : e.shiftKey ? at > 0 : at < last) return;
  e.preventDefault();
  list[e.shiftKey ? last : 0].focus();
}

export interface SheetProps {
  children: ReactNode;
  /** Without it the sheet closes only through its own content. */
  onClose?: () => void;
  width?: number;
  className?: string;
  label?: string;
  /**
   * Takes the place of a sheet that was open: its scrim is already over the window, so neither
   * the scrim nor the card plays its entrance again (each frame of one re-blurs the whole window).
   */
  replacing?: boolean;
}

export function Sheet({ children, onClose, width = 460, className, label, replacing }: SheetProps) {
  const close = useRef(onClose);
  close.current = onClose;
  const sheet = useRef<HTMLDivElement>(null);
  const [settled, setSettled] = useState<Settled | null>(null);
  useEffect(() => {
    countSheet(1);
    return () => countSheet(-1);
  }, []);
  useLayoutEffect(() => {
    const card = sheet.current!;
    const scrim = card.parentElement!;
    // Where the window is not blurred (the desktop window), there is nothing to draw in pieces.
    const scrimStyle = getComputedStyle(scrim) as CSSStyleDeclaration & { webkitBackdropFilter?: string };
    if ((scrimStyle.backdropFilter || scrimStyle.webkitBackdropFilter || "none") === "none") return;
    let live = true;
    let done = false;
    // In the frame the card changed size in: a frame with the pieces where they were would show
    // the window sharp, or blurred twice, around the card.
    const place = () => {
      if (live && done) flushSync(() => setSettled(settledPieces(card, scrim)));
    };
    // The entrance (the card rising and fading in, the scrim fading in) keeps one blur under
    // the card: the pieces would show the sharp window through the card while it fades in.
    void Promise.all([...scrim.getAnimations(), ...card.getAnimations()].map((a) => a.finished)).then(
      () => {
        done = true;
        place();
      },
      () => {},
    );
    const sizes = new ResizeObserver(place);
    sizes.observe(card);
    sizes.observe(scrim);
    return () => {
      live = false;
      sizes.disconnect();
    };
  }, []);
  useEffect(() => {
    const card = sheet.current!;
    const scrim = card.parentElement!;
    const previous = document.activeElement as HTMLElement | null;
    openSheets.push(card);
    const top = () => openSheets[openSheets.length - 1] === card;
    // Focus the first field shown, or the sheet itself, so keys reach it at once (a field that
    // is not drawn, in a folded section, cannot take the focus).
    const first = tabbables(card).find((el) => el.matches("input, select, textarea"));
    (first ?? card).focus();
    const key = (e: KeyboardEvent) => {
      if (!top()) return;
      if (e.key === "Tab") {
        keepTab(card, e);
        return;
      }
      if (e.key !== "Escape" || !close.current) return;
      e.preventDefault();
      e.stopPropagation();
      close.current();
    };
    // Whatever moves the focus behind the scrim (a click there, a command run by a key, a
    // field that focuses itself) gives it back to the sheet; what opens over the sheet (a menu
    // of one of its buttons, another sheet) comes after it in the document and keeps it.
    const focused = (e: FocusEvent) => {
      const to = e.target;
      if (!top() || !(to instanceof Node) || to === document.body) return;
      if (scrim.contains(to) || scrim.compareDocumentPosition(to) & Node.DOCUMENT_POSITION_FOLLOWING) return;
      (tabbables(card)[0] ?? card).focus();
    };
    window.addEventListener("keydown", key, true);
    document.addEventListener("focusin", focused, true);
    return () => {
      window.removeEventListener("keydown", key, true);
      document.removeEventListener("focusin", focused, true);
      openSheets.splice(openSheets.indexOf(card), 1);
      if (previous?.isConnected) previous.focus();
    };
  }, []);
  return createPortal(
    <>
      {settled && (
        <div className="scrim-blur" aria-hidden>
          {settled.pieces.map((b, i) => (
            <div
              key={i}
              className="scrim-blur__piece"
              style={{
                left: b.x - settled.reach,
                top: b.y - settled.reach,
                width: b.w + 2 * settled.reach,
                height: b.h + 2 * settled.reach,
                clipPath: `inset(${settled.reach}px)`,
              }}
            />
          ))}
        </div>
      )}
      <div
        className={"fen-scrim scrim" + (replacing ? " is-replacing" : "") + (settled ? " is-split" : "")}
        onPointerDown={(e) => {
          if (e.target === e.currentTarget) close.current?.();
        }}
      >
        <div
          ref={sheet}
          className={`sheet${className ? ` ${className}` : ""}`}
          style={{ width }}
          role="dialog"
          aria-modal="true"
          aria-label={label}
          tabIndex={-1}
        >
          {onClose && <IconButton className="sheet-close" icon="close" label="Close" kbd="Esc" onClick={onClose} />}
          {children}
        </div>
      </div>
    </>,
    document.body,
  );
}
