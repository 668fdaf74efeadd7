// The late-bound surface of Wexmoor as a JScript client meets it. Prints one line
// "N passed, M failed"; the runner reads it, because cscript exits 0 even after a script error.
var passed = 0;
var failed = 0;

function check(name, condition) {
    if (condition) {
        passed++;
    } else {
        failed++;
        WScript.Echo("FAILED: " + name);
    }
}

// The error a call raises, or null.
function errorOf(call) {
    try {
        call();
    } catch (e) {
        return e;
    }
    return null;
}

var fso = new ActiveXObject("Scripting.FileSystemObject");
var root = fso.BuildPath(fso.GetSpecialFolder(2), fso.GetTempName());
fso.CreateFolder(root);
fso.CreateFolder(fso.BuildPath(root, "sub"));
var folder = root + "\\";
var missing = fso.BuildPath(root, "no such folder");

var w = null;
check("creation by programmatic identifier", errorOf(function () {
    w = new ActiveXObject("Wexmoor.FileChangeNotification");
}) === null && w !== null);

check("IsRunning is false before any watch", w.IsRunning === false);

// A literal is passed where the by-reference WatchFlags is declared.
check("AddWatchFolder without IncludeSubFolders",
      errorOf(function () { w.AddWatchFolder(folder, 16); }) === null);
check("AddWatchFolder with IncludeSubFolders true",
      errorOf(function () { w.AddWatchFolder(root, 1 | 16, true); }) === null);
check("AddWatchFolder with IncludeSubFolders false",
      errorOf(function () { w.AddWatchFolder(root, 16, false); }) === null);

var e = errorOf(function () { w.AddWatchFolder(missing, 16); });
check("missing folder raises", e !== null);
if (e !== null) {
    check("missing folder: number", e.number === -2147211504);
    check("missing folder: description",
          e.description === "The system cannot find the path specified.");
}

check("IsRunning put raises nothing", errorOf(function () { w.IsRunning = false; }) === null);
check("IsRunning stays false after a put", w.IsRunning === false);
check("IsRunning put true raises nothing", errorOf(function () { w.IsRunning = true; }) === null);
check("a put starts no watch", w.IsRunning === false);

check("EndWatch without a watch", errorOf(function () { w.EndWatch(); }) === null);

var empty = new ActiveXObject("Wexmoor.FileChangeNotification");
e = errorOf(function () { empty.StartWatch(); });
check("StartWatch with no folder raises", e !== null);
if (e !== null) {
    // JScript keeps the whole HRESULT; its low word is the run-time error number.
    check("StartWatch with no folder: error 9", (e.number & 0xFFFF) === 9);
}
check("the failed watch is not running", empty.IsRunning === false);

w = null;
empty = null;
CollectGarbage();
fso.DeleteFolder(root, true);

WScript.Echo(passed + " passed, " + failed + " failed");
