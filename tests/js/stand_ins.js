// Stand-ins for the BBS objects the logon module uses, backed by the real
// file system, so the module runs under Node.js as it would at logon.
"use strict";
const fs = require("fs");
const vm = require("vm");

// Runs the module once for a call: node number, node directory (ending in
// "/"), the caller's user number and the call's logon time (epoch seconds).
// Returns whether it hung up.
function runLogonModule(modulePath, call) {
  let hungUp = false;
  class File {
    constructor(name) {
      this.name = name;
      this.text = null;
    }
    open(mode) {
      if (mode !== "r") throw new Error("the module only reads: " + mode);
      try {
        this.text = fs.readFileSync(this.name, "latin1");
        return true;
      } catch (e) {
        return false;
      }
    }
    readAll() {
      // Lines without their line ends, as the BBS's File.readAll gives them.
      const lines = this.text.split("\n");
      if (lines.length && lines[lines.length - 1] === "") lines.pop();
      return lines.map((l) => l.replace(/\r$/, ""));
    }
    close() {
      this.text = null;
    }
  }
  const context = {
    bbs: {
      node_num: call.node,
      logon_time: call.logonTime,
      hangup() {
        hungUp = true;
      },
    },
    system: { node_dir: call.nodeDir },
    user: { number: call.user },
    file_exists: (p) => fs.existsSync(p) && fs.statSync(p).isFile(),
    file_date: (p) => Math.floor(fs.statSync(p).mtimeMs / 1000),
    file_remove: (p) => {
      try {
        fs.unlinkSync(p);
        return true;
      } catch (e) {
        return false;
      }
    },
    File,
  };
  vm.runInNewContext(fs.readFileSync(modulePath, "utf8"), context, { filename: modulePath });
  return hungUp;
}

module.exports = { runLogonModule };

// As a program: node stand_ins.js MODULE NODE_DIR NODE USER LOGON_TIME
// prints "hang up" or "let in".
if (require.main === module) {
  const [modulePath, nodeDir, node, user, logonTime] = process.argv.slice(2);
  if (logonTime === undefined) {
    console.error("usage: node stand_ins.js MODULE NODE_DIR NODE USER LOGON_TIME");
    process.exit(2);
  }
  const hungUp = runLogonModule(modulePath, {
    nodeDir: nodeDir.endsWith("/") ? nodeDir : nodeDir + "/",
    node: Number(node),
    user: Number(user),
    logonTime: Number(logonTime),
  });
  console.log(hungUp ? "hang up" : "let in");
}
