// The project's media: every asset, picked with a click, opened in the source monitor with two.
import { Icon } from "../../kit/Icon";
import { runAction } from "../actions/registry";
import { useEditor } from "../store";

export function MediaPanel() {
  const assets = useEditor((s) => s.project?.assets ?? []);
  const picked = useEditor((s) => s.browserAsset);
  if (assets.length === 0) {
    return (
      <div className="panel-empty">
        <p>Media you add to the project shows here.</p>
        <button type="button" className="fen-btn fen-btn--secondary" onClick={() => runAction("file.import")}>
          <Icon name="import" size={16} />
          <span>Import media</span>
        </button>
      </div>
    );
  }
  return (
    <ul className="media-list" aria-label="Project media">
      {assets.map((a) => (
        <li key={a.id}>
          <button
            type="button"
            className={`media-row${a.id === picked ? " is-picked" : ""}`}
            aria-pressed={a.id === picked}
            onClick={() => useEditor.setState({ browserAsset: a.id })}
            onDoubleClick={() => useEditor.setState({ browserAsset: a.id, monitor: "source" })}
          >
            <Icon name={a.kind === "audio" ? "music" : a.kind === "image" ? "photos" : "film"} size={16} />
            <span>{a.name}</span>
          </button>
        </li>
      ))}
    </ul>
  );
}
