// A two-channel peak meter with peak hold and clip lights. It redraws itself once per animation
// frame by writing styles directly, so a playing mixer never re-renders through React; once it
// has come to rest on a reading it asks for no frames until the reading may change.
import { useEffect, useRef } from "react";
import { useEditor } from "../store";
import { dbPosition, formatDb, levelDb, MeterState, METER_MARKS } from "./levels";
import { onMeterFrame, type Reading } from "./sources";

export interface LevelMeterProps {
  /** The channels' levels now (linear, 1 = full scale). */
  read: () => Reading;
  /** The share a level keeps per frame when it falls. */
  fall: number;
  label: string;
  /** Shows the dB marks beside the bars. */
  scale?: boolean;
  /** Shows the held peak as a number under the bars. */
  readout?: boolean;
  /** Greys the meter out (a track that is not heard). */
  silent?: boolean;
  className?: string;
}

const CHANNELS = ["L", "R"] as const;
const tenth = (v: number) => (Math.round(v * 10) / 10).toFixed(1);

export function LevelMeter({ read, fall, label, scale, readout, silent, className }: LevelMeterProps) {
  const root = useRef<HTMLDivElement>(null);
  const readRef = useRef(read);
  readRef.current = read;
  const state = useRef<MeterState>(null);
  state.current ??= new MeterState(fall);

  useEffect(() => {
    const el = root.current;
    if (!el) return;
    const covers = el.querySelectorAll<HTMLElement>("[data-cover]");
    const holds = el.querySelectorAll<HTMLElement>("[data-hold]");
    const lights = el.querySelectorAll<HTMLElement>("[data-clip]");
    const number = el.querySelector<HTMLElement>("[data-readout]");
    const m = state.current!;
    let lastText = "";
    return onMeterFrame((now) => {
      if (!m.step(readRef.current(), now, useEditor.getState().playing)) return !m.settled;
      for (let c = 0; c < 2; c++) {
        const ch = m.channels[c];
        covers[c].style.transform = `scaleY(${(1 - dbPosition(levelDb(ch.level))).toFixed(4)})`;
        const hold = dbPosition(levelDb(ch.hold));
        holds[c].style.bottom = `${(hold * 100).toFixed(2)}%`;
        holds[c].style.opacity = hold > 0 ? "1" : "0";
        lights[c].classList.toggle("is-lit", ch.clipped);
      }
      // What tests and diagnostics read: the shown levels and holds in dB.
      el.dataset.dbL = tenth(levelDb(m.channels[0].level));
      el.dataset.dbR = tenth(levelDb(m.channels[1].level));
      el.dataset.holdL = tenth(levelDb(m.channels[0].hold));
      el.dataset.holdR = tenth(levelDb(m.channels[1].hold));
      if (number) {
        const text = formatDb(levelDb(Math.max(m.channels[0].hold, m.channels[1].hold)));
        if (text !== lastText) number.textContent = lastText = text;
      }
      return !m.settled;
    });
  }, []);

  const clearClip = () => {
    state.current?.clearClip();
    root.current?.querySelectorAll("[data-clip]").forEach((l) => l.classList.remove("is-lit"));
  };

  return (
    <div ref={root} className={["level-meter", silent && "is-silent", className].filter(Boolean).join(" ")} role="group" aria-label={label}>
      <div className="level-meter__body">
        {CHANNELS.map((name) => (
          <div key={name} className="level-meter__channel">
            <button
              type="button"
              className="level-meter__clip"
              data-clip={name}
              aria-label={`Clip light ${name}: click to clear`}
              data-tooltip="Lit when the sound reached full scale. Click to clear."
              onClick={clearClip}
            />
            <div className="level-meter__bar">
              <span className="level-meter__cover" data-cover={name} />
              <span className="level-meter__hold" data-hold={name} />
            </div>
            <span className="level-meter__name">{name}</span>
          </div>
        ))}
        {scale && (
          // Laid out like a channel so that the marks line up with the bars.
          <div className="level-meter__channel is-scale" aria-hidden>
            <span className="level-meter__clip" />
            <div className="level-meter__scale">
              {METER_MARKS.map((db) => (
                <span key={db} style={{ bottom: `${dbPosition(db) * 100}%` }}>
                  {db === 0 ? "0" : String(db).replace("-", "\u2212")}
                </span>
              ))}
            </div>
            <span className="level-meter__name" />
          </div>
        )}
      </div>
      {readout && <span className="level-meter__readout fen-num" data-readout aria-hidden />}
    </div>
  );
}
