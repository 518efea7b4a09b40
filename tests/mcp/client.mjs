// Drives `dravelin-cli mcp` with the official MCP SDK client over standard
// input and output, as an agent would. Usage: node client.mjs DRAVELIN_CLI
// Exit status 0 when every check holds, 1 otherwise, 77 when the SDK is not
// installed (a skip; under CI its absence is a failure).
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

let Client, StdioClientTransport;
try {
  ({ Client } = await import("@modelcontextprotocol/sdk/client/index.js"));
  ({ StdioClientTransport } = await import("@modelcontextprotocol/sdk/client/stdio.js"));
} catch (e) {
  console.error(`the MCP SDK is not installed (run npm ci in tests/mcp): ${e.message}`);
  process.exit(process.env.CI ? 1 : 77);
}

const cli = process.argv[2];
// The folder of the DPF-made CLAP plug-ins.
const dpfClapDir = process.argv[3];
let failures = 0;
function check(ok, what, detail) {
  if (!ok) {
    failures++;
    console.error(`FAIL: ${what}${detail === undefined ? "" : `: ${JSON.stringify(detail)}`}`);
  }
}
const text = (result) => (result.content ?? []).map((c) => c.text ?? "").join("");

async function start(args, env) {
  const transport = new StdioClientTransport({ command: cli, args: ["mcp", ...args], stderr: "pipe", env });
  let stderr = "";
  let lineSeen;
  const firstLine = new Promise((resolve) => (lineSeen = resolve));
  transport.stderr?.on("data", (d) => {
    stderr += d.toString();
    if (stderr.includes("\n")) lineSeen();
  });
  let negotiated;
  transport.setProtocolVersion = (v) => (negotiated = v);
  const client = new Client({ name: "dravelin-test", version: "1.0.0" });
  await client.connect(transport);
  // The start-up notice may arrive after the connection is made: wait for its
  // whole line (or give up after 10 s, leaving what came).
  const notice = async () => {
    await Promise.race([firstLine, new Promise((resolve) => setTimeout(resolve, 10000).unref())]);
    return stderr;
  };
  return { client, negotiated: () => negotiated, stderr: () => stderr, notice };
}

async function demo() {
  const { client, negotiated } = await start(["--demo"]);
  check(negotiated() === "2025-06-18", "protocol version", negotiated());
  const tools = await client.listTools();
  check(tools.tools.length === 17, "17 tools", tools.tools.length);

  const made = await client.callTool({ name: "execute", arguments: { command: "track.new", params: { name: "Agent Track" } } });
  check(!made.isError, "execute track.new", made);
  check(made.warnings === undefined && made.content.length === 1, "no warnings without unknown keys", made);

  // A key the command does not know is skipped, and the result says so, in
  // its content (what an agent reads) and in its `warnings`.
  const bounceFile = path.join(fs.realpathSync(os.tmpdir()), `dravelin-mcp-${process.pid}.wav`);
  const unknownKeys = [
    ["execute", { command: "track.new", params: { nmae: "Typo" } }, false, ["`nmae` is not a parameter of `track.new`; it was ignored"]],
    ["save_session", { paht: "copy.dravel" }, true, ["`paht` is not a parameter of `session.save`; it was ignored"]],
    [
      "bounce_mix",
      { path: bounceFile, bitdepth: 16, normalise: true },
      false,
      [
        "`bitdepth` is not a parameter of `file.bounce_mix`; it was ignored",
        "`normalise` is not a parameter of `file.bounce_mix`; it was ignored",
      ],
    ],
  ];
  for (const [name, args, failing, expected] of unknownKeys) {
    const r = await client.callTool({ name, arguments: args });
    check(Boolean(r.isError) === failing, `${name} with unknown keys: error result ${failing}`, r);
    check(JSON.stringify(r.warnings) === JSON.stringify(expected), `${name}: the warnings`, r.warnings);
    const items = r.content.slice(1).map((c) => c.text);
    check(JSON.stringify(items) === JSON.stringify(expected.map((w) => `warning: ${w}`)), `${name}: warning items`, r.content);
  }
  fs.rmSync(bounceFile, { force: true });
  const seen = await client.callTool({ name: "inspect_session", arguments: {} });
  check(text(seen).includes("Agent Track"), "the new track in inspect_session");

  const unknown = await client.callTool({ name: "execute", arguments: { command: "no.such_command" } });
  check(unknown.isError === true, "an unknown command is an error result", unknown);
  const appOnly = await client.callTool({ name: "screenshot", arguments: {} });
  check(appOnly.isError === true, "an APP_ONLY tool is an error result", appOnly);

  const batch = await client.callTool({
    name: "batch",
    arguments: { calls: [{ command: "track.new", params: { name: "B1" } }, { command: "track.new", params: { name: "B2" } }] },
  });
  check(!batch.isError, "batch", batch);
  const after = await client.callTool({ name: "inspect_session", arguments: {} });
  check(text(after).includes("B1") && text(after).includes("B2"), "batch tracks in the session");

  const resources = await client.listResources();
  check(resources.resources.length === 2, "2 resources", resources.resources.length);
  for (const r of resources.resources) {
    const read = await client.readResource({ uri: r.uri });
    check(read.contents.length === 1 && read.contents[0].text.length > 0, `read ${r.uri}`);
  }
  try {
    await client.readResource({ uri: "dravelin://nothing" });
    check(false, "an unknown resource is refused");
  } catch (e) {
    check(e.code === -32002, "unknown resource code -32002", e.code);
  }
  await client.close();
}

async function roots() {
  const base = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), "dravelin-mcp-")));
  const read = path.join(base, "in");
  const write = path.join(base, "out");
  fs.mkdirSync(read);
  fs.mkdirSync(write);
  fs.symlinkSync(base, path.join(write, "escape"));
  try {
    // One folder as both roots: saves inside it write the session, its
    // audio folder and, once the document changes, its backups.
    const both = await start(["--demo", "--automation-read-root", write, `--automation-write-root=${write}`]);
    const c = both.client;
    check(
      (await both.notice()) === `dravelin-cli: files confined: read root ${write}, write root ${write}\n`,
      "the confinement notice",
      both.stderr(),
    );
    const target = path.join(write, "agent", "A.dravel");
    for (let i = 0; i < 2; i++) {
      if (i > 0) await c.callTool({ name: "execute", arguments: { command: "track.new", params: { name: "Second" } } });
      const saved = await c.callTool({ name: "save_session", arguments: { path: target, replace: true } });
      check(!saved.isError, `save ${i + 1} into the write root`, saved);
    }
    check(fs.existsSync(target), "the session file");
    check(fs.existsSync(path.join(write, "agent", "Audio Files")), "its Audio Files");
    check(fs.existsSync(path.join(write, "agent", "Backups")), "its Backups");
    for (const outside of [path.join(base, "B.dravel"), path.join(write, "escape", "C.dravel")]) {
      const refused = await c.callTool({ name: "save_session", arguments: { path: outside } });
      check(refused.isError === true, `save outside the write root: ${outside}`, refused);
      check(
        text(refused).includes(`automation path rejected: outside the write root ${write}: ${outside}`),
        "the gate's text",
        text(refused),
      );
      check(!fs.existsSync(path.join(base, path.basename(outside))), "nothing written outside");
    }
    await c.close();

    // Separate roots: the session in the write root lies outside the read root.
    const apart = await start(["--automation-read-root", read, `--automation-write-root=${write}`]);
    check(
      (await apart.notice()) === `dravelin-cli: files confined: read root ${read}, write root ${write}\n`,
      "the notice of two roots",
      apart.stderr(),
    );
    const opened = await apart.client.callTool({ name: "open_session", arguments: { path: target } });
    check(opened.isError === true, "a read outside the read root is refused", opened);
    check(
      text(opened).includes(`automation path rejected: outside the read root ${read}: ${target}`),
      "the read gate's text",
      text(opened),
    );
    // A relative path is taken from the server's working folder: one that
    // lands outside the root is refused as not absolute.
    const relative = await apart.client.callTool({ name: "open_session", arguments: { path: "A.dravel" } });
    check(relative.isError === true, "a relative path outside the root is refused", relative);
    check(
      text(relative).includes(`automation path rejected: \`A.dravel\` is not an absolute path; give the file's absolute path (under the read root ${read})`),
      "the relative path's text",
      text(relative),
    );
    await apart.client.close();

    // A session inside the read root whose media lie outside it opens, with
    // that media missing.
    const open = await start(["--demo"]);
    const inner = path.join(read, "S", "S.dravel");
    const made = await open.client.callTool({ name: "save_session", arguments: { path: inner } });
    check(!made.isError, "an unconfined save", made);
    await open.client.close();
    const outsideMedia = path.join(base, "outside");
    fs.renameSync(path.join(read, "S", "Audio Files"), outsideMedia);
    const media = fs.readdirSync(outsideMedia);
    check(media.length > 0, "the session has media", media);
    fs.writeFileSync(inner, fs.readFileSync(inner, "utf8").replaceAll('"Audio Files/', '"../../outside/'));
    const confined = await start(["--automation-read-root", read]);
    const reopened = await confined.client.callTool({ name: "open_session", arguments: { path: inner } });
    check(!reopened.isError, "a session inside the read root opens", reopened);
    let missing = [];
    try {
      missing = JSON.parse(reopened.content[0].text).missing ?? [];
    } catch (e) {
      check(false, "the open result is JSON", text(reopened));
    }
    check(
      media.every((m) => missing.some((entry) => entry.endsWith(m))),
      "its media outside the read root open as missing",
      missing,
    );
    await confined.client.close();

    const readOnly = await start(["--automation-read-root", read]);
    check((await readOnly.notice()) === `dravelin-cli: files confined: read root ${read}, write root none\n`, "read root alone", readOnly.stderr());
    const noWrite = await readOnly.client.callTool({ name: "save_session", arguments: { path: path.join(read, "D.dravel") } });
    check(noWrite.isError === true, "no write without a write root", noWrite);
    check(!fs.existsSync(path.join(read, "D.dravel")), "nothing written without a write root");
    await readOnly.client.close();

    const writeOnly = await start([`--automation-write-root=${write}`]);
    check((await writeOnly.notice()) === `dravelin-cli: files confined: read root none, write root ${write}\n`, "write root alone", writeOnly.stderr());
    const noRead = await writeOnly.client.callTool({ name: "open_session", arguments: { path: target } });
    check(noRead.isError === true, "no read without a read root", noRead);
    await writeOnly.client.close();
  } finally {
    fs.rmSync(base, { recursive: true, force: true });
  }
}

// A 16-bit stereo WAV of `frames` frames at 48 kHz holding a constant.
function constantWav(frames) {
  const data = frames * 4;
  const b = Buffer.alloc(44 + data);
  b.write("RIFF", 0);
  b.writeUInt32LE(36 + data, 4);
  b.write("WAVEfmt ", 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(2, 22);
  b.writeUInt32LE(48000, 24);
  b.writeUInt32LE(48000 * 4, 28);
  b.writeUInt16LE(4, 32);
  b.writeUInt16LE(16, 34);
  b.write("data", 36);
  b.writeUInt32LE(data, 40);
  for (let i = 44; i < b.length; i += 2) b.writeInt16LE(8192, i);
  return b;
}

// A plug-in that prints on standard output when it is activated (the DPF
// gain in its printing mode: whole lines, then a text without a newline)
// leaves the protocol whole: the bounce that activates it is answered, no
// line the client reads is anything but a reply, and the printed text is
// shown on standard error.
async function printingPlugin() {
  const base = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), "dravelin-mcp-")));
  const home = path.join(base, "home");
  fs.mkdirSync(home);
  const printed = "dpf gain: activated\n[c]";
  try {
    const wav = path.join(base, "a.wav");
    fs.writeFileSync(wav, constantWav(4800));
    const env = { ...process.env, HOME: home, CLAP_PATH: dpfClapDir, VST3_PATH: "", DRAVELIN_DPF_GAIN_PRINTS: printed };
    const { client, stderr } = await start([], env);
    const protocolErrors = [];
    client.onerror = (e) => protocolErrors.push(String(e));
    const calls = [
      ["execute", { command: "file.import_audio", params: { path: wav } }],
      ["execute", { command: "mix.insert", params: { track: "a", plugin: "clap:org.dravelin.tests.dpf-gain" } }],
      ["bounce_mix", { path: path.join(base, "mix.wav") }],
      ["bounce_mix", { path: path.join(base, "again.wav") }],
    ];
    for (const [name, args] of calls) {
      const r = await client.callTool({ name, arguments: args }, undefined, { timeout: 20000 });
      check(!r.isError, `${name} with a printing plug-in`, r);
    }
    check(fs.existsSync(path.join(base, "again.wav")), "the bounces are written");
    check(protocolErrors.length === 0, "nothing but replies on standard output", protocolErrors);
    await client.close();
    check(stderr().includes(printed), "what the plug-in printed is on standard error", stderr());
  } finally {
    fs.rmSync(base, { recursive: true, force: true });
  }
}

try {
  await demo();
  await roots();
  await printingPlugin();
} catch (e) {
  failures++;
  console.error(`FAIL: ${e.stack ?? e}`);
}
if (failures) {
  console.error(`${failures} check(s) failed`);
  process.exit(1);
}
console.log("MCP SDK client: all checks passed");
