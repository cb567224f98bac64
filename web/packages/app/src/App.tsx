import { useEffect } from "react";
import { invoke } from "./shell";

export function App() {
  useEffect(() => {
    // The window stays hidden until the page has rendered once.
    void invoke("window_ready").catch(() => undefined);
  }, []);
  return (
    <main className="boot">
      <h1>Fennlow</h1>
    </main>
  );
}
