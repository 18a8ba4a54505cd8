// The logon module's decision for each kind of pass record it may find, with
// each of its rules pinned on both sides of its edge.
// Run: node tests/js/twgate_test.js dist/twgate.js
"use strict";
const assert = require("assert");
const fs = require("fs");
const os = require("os");
const path = require("path");
const { runLogonModule } = require("./stand_ins.js");

const modulePath = process.argv[2] || path.join(__dirname, "../../dist/twgate.js");
const logon = 1766500000;
// The drop file the BBS wrote for this launch of the door, a little before it.
const launch = logon + 2;
const call = { node: 3, user: 30000, logonTime: logon };

// A record as the door writes it, with any field replaced (null leaves its
// line out).
function record(fields = {}) {
  const f = { node: 3, user: 30000, time: logon + 5, drop: "xtrn.dat " + launch, ...fields };
  let text = "Threshwyn 2000 pass\n";
  for (const key of ["node", "user", "time", "drop"])
    if (f[key] !== null) text += key + "=" + f[key] + "\n";
  return text;
}

// [the record (null: none), the record file's date, the node directory's
// drop files as name: date, whether the caller gets on]
const fresh = { "xtrn.dat": launch };
const cases = {
  "fresh record of this caller": [record(), logon + 5, fresh, true],
  "DOS line ends": [record().replace(/\n/g, "\r\n"), logon + 5, fresh, true],
  "no record": [null, 0, fresh, false],
  "garbage": ["\x00\xff garbage\n", logon + 5, fresh, false],
  "empty file": ["", logon + 5, fresh, false],
  "no heading": [record().replace(/^.*\n/, ""), logon + 5, fresh, false],
  "a heading of another program": [record().replace(/^.*\n/, "Threshwyn 2000 pas\n"), logon + 5, fresh, false],

  // The node and the user, on both sides of this call's.
  "node one below": [record({ node: 2 }), logon + 5, fresh, false],
  "node one above (a record from another node)": [record({ node: 4 }), logon + 5, fresh, false],
  "user one below": [record({ user: 29999 }), logon + 5, fresh, false],
  "user one above": [record({ user: 30001 }), logon + 5, fresh, false],
  "a number with trailing bytes": [record({ user: "30000x" }), logon + 5, fresh, false],
  "a number with leading blanks": [record({ user: " 30000" }), logon + 5, fresh, false],

  // The time in the record and the file's date, each against the logon time.
  "time a second before the logon": [record({ time: logon - 1 }), logon + 5, fresh, false],
  "time in the logon's second": [record({ time: logon }), logon + 5, fresh, true],
  "time a second after the logon": [record({ time: logon + 1 }), logon + 5, fresh, true],
  "file dated a second before the logon": [record(), logon - 1, fresh, false],
  "file dated in the logon's second": [record(), logon, fresh, true],
  "file dated a second after the logon": [record(), logon + 1, fresh, true],

  // The drop file the record names, against the one the BBS wrote.
  "drop file dated a second earlier than named": [record(), logon + 5, { "xtrn.dat": launch - 1 }, false],
  "drop file written anew for a later program of this call": [record(), logon + 5, { "xtrn.dat": launch + 40 }, true],
  "a drop file the BBS wrote before the logon, as named": [record({ drop: "xtrn.dat " + (logon - 30) }), logon + 5, { "xtrn.dat": logon - 30 }, true],
  "drop file gone": [record(), logon + 5, {}, false],
  "drop file under the other case only": [record(), logon + 5, { "XTRN.DAT": launch }, false],
  "the upper-case name the BBS may write": [record({ drop: "XTRN.DAT " + launch }), logon + 5, { "XTRN.DAT": launch }, true],
  "the socket door's drop file": [record({ drop: "door32.sys " + launch }), logon + 5, { "door32.sys": launch }, true],
  "another file of the node directory, dated as named": [record({ drop: "door.sys " + launch }), logon + 5, { "xtrn.dat": launch, "door.sys": launch }, false],
  "the record itself as the drop file": [record({ drop: "twpass.dat " + (logon + 5) }), logon + 5, fresh, false],
  "a path in the drop name": [record({ drop: "./xtrn.dat " + launch }), logon + 5, fresh, false],
  "a drop date with trailing bytes": [record({ drop: "xtrn.dat " + launch + "x" }), logon + 5, fresh, false],

  // A line too many or too few.
  "an extra line it does not know": [record() + "from=a later door\n", logon + 5, fresh, true],
  "node twice, the second another node's": [record() + "node=4\n", logon + 5, fresh, false],
  "user twice, both this caller": [record() + "user=30000\n", logon + 5, fresh, false],
  "drop twice": [record() + "drop=xtrn.dat " + launch + "\n", logon + 5, fresh, false],
  "node missing": [record({ node: null }), logon + 5, fresh, false],
  "user missing": [record({ user: null }), logon + 5, fresh, false],
  "time missing": [record({ time: null }), logon + 5, fresh, false],
  "drop missing (a door from before the drop line)": [record({ drop: null }), logon + 5, fresh, false],
};

let failed = 0;
function check(name, body) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "twgate-"));
  try {
    body(dir);
    console.log("ok   " + name);
  } catch (e) {
    failed++;
    console.log("FAIL " + name + ": " + e.message);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

for (const [name, [contents, date, drops, letIn]] of Object.entries(cases)) {
  check(name, (dir) => {
    const file = path.join(dir, "twpass.dat");
    for (const [drop, when] of Object.entries(drops)) {
      fs.writeFileSync(path.join(dir, drop), "drop file\r\n");
      fs.utimesSync(path.join(dir, drop), when, when);
    }
    if (contents !== null) {
      fs.writeFileSync(file, contents, "latin1");
      fs.utimesSync(file, date, date);
    }
    const hungUp = runLogonModule(modulePath, { ...call, nodeDir: dir + "/" });
    assert.strictEqual(hungUp, !letIn, letIn ? "hung up" : "let in");
    assert.ok(!fs.existsSync(file), "the record is removed");
  });
}

// A directory in the record's place is no record (and is left alone).
check("a directory named twpass.dat", (dir) => {
  fs.mkdirSync(path.join(dir, "twpass.dat"));
  assert.ok(runLogonModule(modulePath, { ...call, nodeDir: dir + "/" }), "let in");
});

// A record of this caller in another node's directory does not reach this
// node's check, and is left for that node.
check("a record in another node's directory", (dir) => {
  const other = path.join(dir, "node4");
  const ours = path.join(dir, "node3");
  fs.mkdirSync(other);
  fs.mkdirSync(ours);
  for (const d of [other, ours]) {
    fs.writeFileSync(path.join(d, "xtrn.dat"), "drop file\r\n");
    fs.utimesSync(path.join(d, "xtrn.dat"), launch, launch);
  }
  fs.writeFileSync(path.join(other, "twpass.dat"), record());
  fs.utimesSync(path.join(other, "twpass.dat"), logon + 5, logon + 5);
  assert.ok(runLogonModule(modulePath, { ...call, nodeDir: ours + "/" }), "let in");
  assert.ok(fs.existsSync(path.join(other, "twpass.dat")), "the other node's record is kept");
});

process.exit(failed ? 1 : 0);
