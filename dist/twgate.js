// twgate.js: the Threshwyn 2000 gate check for the BBS's JavaScript logon.
//
// The gate door (twdoor, run as a logon event) writes a pass record,
// twpass.dat, in the node directory when it lets the caller in, and on no
// other way out. Run this after the logon events, for example in logon.js:
//
//     load("/sbbs/xtrn/thwn/twgate.js");
//
// It lets the caller on only when the node's record exists, names this node
// and this caller, was written during this call, and names the drop file the
// BBS wrote for the door's launch, a file still there and dated no earlier
// (a logon event program run after the gate door gets the file written anew,
// later). A record an earlier call left is older than this call's logon, and
// after the clock was set back the drop file of the next launch is dated
// before the one the record names. In every other case (no record, an old one, another
// user's, a damaged one, the door never ran) it hangs up. It removes the
// record either way.
//
// BBS calls used: bbs.node_num, bbs.logon_time, bbs.hangup(), system.node_dir,
// user.number, file_exists(), file_date(), file_remove(), and the File class
// (open, readAll, close).

(function () {
  var path = system.node_dir + "twpass.dat";
  var pass = false;
  if (file_exists(path)) {
    var record = {};
    var seen = {};
    var repeated = false;
    var f = new File(path);
    if (f.open("r")) {
      var lines = f.readAll();
      f.close();
      for (var i = 0; i < lines.length; i++) {
        var line = String(lines[i]).replace(/\r?\n?$/, "");
        var m = /^(node|user|time)=([0-9]{1,12})$/.exec(line);
        // The drop file by one of the names the BBS writes it under, in the
        // node directory only.
        var d = /^drop=(xtrn\.dat|XTRN\.DAT|door32\.sys|DOOR32\.SYS) ([0-9]{1,12})$/.exec(line);
        var key = m ? m[1] : d ? "drop" : null;
        if (key !== null) {
          if (seen[key]) repeated = true;
          seen[key] = true;
        }
        if (i === 0) record.ours = line === "Threshwyn 2000 pass";
        else if (m) record[m[1]] = parseInt(m[2], 10);
        else if (d) {
          record.drop = d[1];
          record.dropDate = parseInt(d[2], 10);
        }
      }
    }
    var written = file_date(path);
    file_remove(path);
    var drop = record.drop === undefined ? null : system.node_dir + record.drop;
    pass = record.ours === true && !repeated && record.node === bbs.node_num &&
        record.user === user.number && record.time >= bbs.logon_time &&
        written >= bbs.logon_time && drop !== null && file_exists(drop) &&
        file_date(drop) >= record.dropDate;
  }
  if (!pass) bbs.hangup();
})();
