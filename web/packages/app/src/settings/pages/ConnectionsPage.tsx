// Settings, Connections: letting AI assistants use Fennlow, the desktop assistant's extension,
// the MCP command for other assistant programs, and pairing web assistants through the relay.
import { useEffect, useRef, useState } from "react";
import { backend } from "../../backend/backend";
import { errorMessage } from "../../backend/errors";
import { Button } from "../../kit/Button";
import { toast } from "../../kit/toast";
import { HELP_PATH, mcpAddCommand, relayHint, siteBase } from "../connections";
import { Group, PrefSwitch, Row } from "../parts";

const failed = (error: unknown) => toast(errorMessage(error), { tone: "error" });

async function copy(text: string, done: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    toast(done, { tone: "success" });
  } catch (error) {
    failed(error);
  }
}

function useSite(): string {
  const [site, setSite] = useState("");
  useEffect(() => {
    let live = true;
    backend.siteUrl().then(
      (url) => live && setSite(siteBase(url)),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  return site;
}

function ClaudeDesktopRow({ mcpb, site }: { mcpb: string | null; site: string }) {
  const [busy, setBusy] = useState(false);
  const install = async () => {
    setBusy(true);
    try {
      await backend.installClaudeExtension();
      toast("Claude Desktop is installing the Fennlow extension.", { tone: "success" });
    } catch (error) {
      failed(error);
    } finally {
      setBusy(false);
    }
  };
  return (
    <Row label="Claude Desktop" hint="Adds the Fennlow extension to Claude Desktop. Then ask Claude to edit a video">
      {mcpb !== null ? (
        <Button size="s" disabled={busy} onClick={() => void install()}>
          {busy ? "Opening Claude Desktop" : "Install in Claude Desktop"}
        </Button>
      ) : (
        <Button size="s" onClick={() => void backend.openUrl(site + HELP_PATH).catch(failed)}>
          How to install
        </Button>
      )}
    </Row>
  );
}

function WebAssistantRows({ site }: { site: string }) {
  const [code, setCode] = useState<string | null>(null);
  const [paired, setPaired] = useState(false);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    let live = true;
    backend.relayStatus().then(
      (on) => live && setPaired(on === true),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  // A code withdrawn after wrong guesses is replaced by the relay: the new one takes the place of
  // the one shown.
  const shown = useRef(code);
  shown.current = code;
  useEffect(() => {
    const stop = backend.onRelayCode((replaced) => {
      if (typeof replaced?.code !== "string" || shown.current === null) return;
      setCode(replaced.code);
      toast("That code was withdrawn after wrong tries. Use the new one.", { tone: "info" });
    });
    return () => void stop.then((unlisten) => unlisten());
  }, []);
  const getCode = async () => {
    setBusy(true);
    try {
      const answer = await backend.relayCode();
      setCode(typeof answer?.code === "string" ? answer.code : null);
      setPaired(true);
    } catch (error) {
      failed(error);
    } finally {
      setBusy(false);
    }
  };
  const disconnect = async () => {
    setBusy(true);
    try {
      await backend.relayDisconnect();
      setCode(null);
      setPaired(false);
      toast("Disconnected. Web assistants can no longer reach Fennlow.", { tone: "success" });
    } catch (error) {
      failed(error);
    } finally {
      setBusy(false);
    }
  };
  return (
    <>
      <Row label="ChatGPT and Claude on the web" hint={relayHint(site, code)}>
        {code !== null && (
          <Button variant="plain" title="Copy" className="connections__code" onClick={() => void copy(code, "Code copied.")}>
            {code}
          </Button>
        )}
        <Button size="s" disabled={busy} onClick={() => void getCode()}>
          {busy ? "Getting a code" : code !== null ? "New code" : "Get a code"}
        </Button>
      </Row>
      {paired && (
        <Row label="Connected assistants" hint="Disconnect cuts off every web assistant connected to this computer">
          <Button variant="ghost" size="s" disabled={busy} onClick={() => void disconnect()}>
            Disconnect
          </Button>
        </Row>
      )}
    </>
  );
}

export function ConnectionsPage() {
  const [setup, setSetup] = useState<{ script: string | null; mcpb: string | null }>({ script: null, mcpb: null });
  const site = useSite();
  useEffect(() => {
    let live = true;
    backend.mcpSetup().then(
      (paths) => live && setSetup({ script: paths?.script ?? null, mcpb: paths?.mcpb ?? null }),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  return (
    <>
      <Group>
        <PrefSwitch
          pref="aiAccess"
          label="Let AI assistants use Fennlow"
          hint="Claude and ChatGPT can make projects, edit and export for you through Fennlow's own connector. Only apps on this computer, or assistants you pair, can reach it"
        />
      </Group>
      <Group title="Set up">
        <ClaudeDesktopRow mcpb={setup.mcpb} site={site} />
        <WebAssistantRows site={site} />
        <Row label="Claude Code and other MCP apps" hint="Add Fennlow's MCP server with one command">
          <Button size="s" onClick={() => void copy(mcpAddCommand(setup.script), "Copied. Paste it in your terminal.")}>
            Copy command
          </Button>
        </Row>
      </Group>
    </>
  );
}
