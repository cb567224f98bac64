import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { placeTooltip, tooltipDelay, type TipSide } from "./logic";
import { Sentence } from "./bidi";

/** The attributes that give an element a tooltip; nothing when the text is empty. */
export function tooltipProps(text?: string, key?: string, side?: TipSide): Record<string, string> {
  if (!text) return {};
  return {
    "data-tooltip": text,
    ...(key ? { "data-kbd": key } : {}),
    ...(side ? { "data-tooltip-side": side } : {}),
  };
}

interface Tip {
  el: Element;
  text: string;
  key?: string;
  side?: TipSide;
}

/** Shows the tooltip of the element under the pointer. Mounted once at the page's root. */
export function TooltipHost() {
  const [tip, setTip] = useState<Tip | null>(null);
  const [pos, setPos] = useState<{ left: number; top: number; below: boolean } | null>(null);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let current: Element | null = null;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let lastShown = -Infinity;
    let shown = false;
    const hide = () => {
      clearTimeout(timer);
      if (shown) lastShown = performance.now();
      shown = false;
      setTip(null);
    };
    const over = (e: Event) => {
      const el = (e.target as Element | null)?.closest?.("[data-tooltip]") ?? null;
      if (el === current) return;
      current = el;
      hide();
      if (!el) return;
      timer = setTimeout(
        () => {
          if (current !== el || !el.isConnected) return;
          const text = el.getAttribute("data-tooltip") ?? "";
          if (!text) return;
          shown = true;
          lastShown = performance.now();
          setTip({
            el,
            text,
            key: el.getAttribute("data-kbd") ?? undefined,
            side: (el.getAttribute("data-tooltip-side") as TipSide | null) ?? undefined,
          });
        },
        tooltipDelay(performance.now(), lastShown),
      );
    };
    const dismiss = () => {
      current = null;
      hide();
    };
    window.addEventListener("pointerover", over, true);
    for (const type of ["pointerdown", "wheel", "keydown"]) window.addEventListener(type, dismiss, true);
    return () => {
      clearTimeout(timer);
      window.removeEventListener("pointerover", over, true);
      for (const type of ["pointerdown", "wheel", "keydown"]) window.removeEventListener(type, dismiss, true);
    };
  }, []);

  useLayoutEffect(() => {
    if (!tip || !box.current) {
      setPos(null);
      return;
    }
    const r = tip.el.getBoundingClientRect();
    const size = box.current.getBoundingClientRect();
    setPos(placeTooltip(r, size, { width: window.innerWidth }, tip.side));
  }, [tip]);

  if (!tip) return null;
  return createPortal(
    <div
      ref={box}
      role="tooltip"
      className={`tooltip fen-tooltip${pos?.below ? " is-below" : ""}`}
      style={pos ? { left: pos.left, top: pos.top } : { left: -9999, top: -9999 }}
    >
      <Sentence text={tip.text} />
      {tip.key && <kbd className="fen-kbd">{tip.key}</kbd>}
    </div>,
    document.body,
  );
}
