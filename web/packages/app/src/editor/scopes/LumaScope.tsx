// The luma histogram under the viewer (full workspace, scopes on, program monitor). While shown
// it counts itself in the viewer's histogram store, which then fills the histogram.
import { useEffect, useSyncExternalStore } from "react";
import { FACT_WARNING_PERCENT, histogramStore, lumaCurvePath, lumaFacts } from "@fennlow/preview";
import "./scopes.css";

export function LumaScope() {
  useEffect(() => {
    histogramStore.set((h) => ({ ...h, wanted: h.wanted + 1 }));
    return () => histogramStore.set((h) => ({ ...h, wanted: Math.max(0, h.wanted - 1) }));
  }, []);
  const histogram = useSyncExternalStore(
    (l) => histogramStore.subscribe(l),
    () => histogramStore.get().histogram,
  );
  const { crushedBlacks, clippedWhites } = lumaFacts(histogram);
  return (
    <section className="luma-scope" aria-label="Luma">
      <svg className="luma-scope__plot" viewBox="0 0 200 100" preserveAspectRatio="none" aria-hidden>
        {[25, 50, 75].map((v) => (
          <g key={v}>
            <line x1={v * 2} x2={v * 2} y1={0} y2={100} />
            <line x1={0} x2={200} y1={v} y2={v} />
          </g>
        ))}
        <path d={lumaCurvePath(histogram)} />
      </svg>
      <div className="luma-scope__axis" aria-hidden>
        <span>0</span>
        <span>50</span>
        <span>100</span>
      </div>
      <div className="luma-scope__facts">
        <span className={crushedBlacks > FACT_WARNING_PERCENT ? "is-warning" : undefined}>{`Crushed blacks ${crushedBlacks}%`}</span>
        <span className={clippedWhites > FACT_WARNING_PERCENT ? "is-warning" : undefined}>{`Clipped whites ${clippedWhites}%`}</span>
      </div>
    </section>
  );
}
