// The logon module's decision for each kind of pass record it may find.
// Run: node tests/js/twgate_test.js dist/twgate.js
"use strict";
const assert = require("assert");
const fs = require("fs");
const os = require("os");
const path = require("path");
const { runLogonModule } = require("./stand_ins.js");

const modulePath = process.argv[2] || path.join(__dirname, "../../dist/twgate.js");
const logon = 1766500000;
const call = { node: 3, user: 30000, logonTime: logon };
const record = (node, user, time) =>
  "Threshwyn 2000 pass\nnode=" + node + "\nuser=" + user + "\ntime=" + time + "\n";

// [what the node directory holds, the file's date, whether the caller gets on]
const cases = {
  "fresh record of this caller": [record(3, 30000, logon + 5), logon + 5, true],
  "written in the logon's second": [record(3, 30000, logon), logon, true],
  "DOS line ends": [record(3, 30000, logon + 5).replace(/\n/g, "\r\n"), logon + 5, true],
  "no record": [null, 0, false],
  "a record from an earlier call": [record(3, 30000, logon - 60), logon - 60, false],
  "an old file with a fresh time in it": [record(3, 30000, logon + 5), logon - 60, false],
  "another user's record": [record(3, 2, logon + 5), logon + 5, false],
  "another node's record": [record(4, 30000, logon + 5), logon + 5, false],
  "no heading": [record(3, 30000, logon + 5).replace(/^.*\n/, ""), logon + 5, false],
  "a number with trailing bytes": [record(3, "30000x", logon + 5), logon + 5, false],
  "time missing": [record(3, 30000, logon + 5).replace(/time=.*\n/, ""), logon + 5, false],
  "garbage": ["\x00\xff garbage\n", logon + 5, false],
  "empty file": ["", logon + 5, false],
};

let failed = 0;
for (const [name, [contents, date, letIn]] of Object.entries(cases)) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "twgate-"));
  const file = path.join(dir, "twpass.dat");
  try {
    if (contents !== null) {
      fs.writeFileSync(file, contents, "latin1");
      fs.utimesSync(file, date, date);
    }
    const hungUp = runLogonModule(modulePath, { ...call, nodeDir: dir + "/" });
    assert.strictEqual(hungUp, !letIn, letIn ? "hung up" : "let in");
    assert.ok(!fs.existsSync(file), "the record is removed");
    console.log("ok   " + name);
  } catch (e) {
    failed++;
    console.log("FAIL " + name + ": " + e.message);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}
// A directory in the record's place is no record (and is left alone).
{
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "twgate-"));
  fs.mkdirSync(path.join(dir, "twpass.dat"));
  const hungUp = runLogonModule(modulePath, { ...call, nodeDir: dir + "/" });
  if (!hungUp) {
    failed++;
    console.log("FAIL a directory named twpass.dat: let in");
  } else {
    console.log("ok   a directory named twpass.dat");
  }
  fs.rmSync(dir, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
