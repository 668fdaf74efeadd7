' The late-bound surface of Wexmoor as a VBScript client meets it. Prints one line
' "N passed, M failed"; the runner reads it, because cscript exits 0 even after a script error.
Option Explicit

Dim passed, failed
passed = 0
failed = 0

Sub Check(name, condition)
    If condition Then
        passed = passed + 1
    Else
        failed = failed + 1
        WScript.Echo "FAILED: " & name
    End If
End Sub

Function NewWatcher()
    Set NewWatcher = CreateObject("Wexmoor.FileChangeNotification")
End Function

Dim fso, root, folder, missing, w, n
Set fso = CreateObject("Scripting.FileSystemObject")
root = fso.BuildPath(fso.GetSpecialFolder(2), fso.GetTempName())
fso.CreateFolder root
folder = root & "\"
fso.CreateFolder fso.BuildPath(root, "sub")
fso.CreateTextFile(fso.BuildPath(root, "a.txt")).Close
missing = fso.BuildPath(root, "no such folder")

On Error Resume Next

Set w = NewWatcher()
Check "creation by programmatic identifier", Err.Number = 0 And IsObject(w)
Err.Clear

Check "IsRunning is False before any watch", w.IsRunning = False
Check "IsRunning get raises nothing", Err.Number = 0
Err.Clear

' A literal is passed where the by-reference WatchFlags is declared.
w.AddWatchFolder folder, 16
Check "AddWatchFolder without IncludeSubFolders", Err.Number = 0
Err.Clear
w.AddWatchFolder root, 1 Or 16, True
Check "AddWatchFolder with IncludeSubFolders True", Err.Number = 0
Err.Clear
w.AddWatchFolder root, 16, False
Check "AddWatchFolder with IncludeSubFolders False", Err.Number = 0
Err.Clear
' A variable goes by value in parentheses: by reference it arrives as a reference to a Variant,
' which the type library's dispatch refuses for a parameter typed by reference as a Long.
n = 17
w.AddWatchFolder root, (n)
Check "AddWatchFolder with a variable for WatchFlags", Err.Number = 0
Check "WatchFlags is never written", n = 17
Err.Clear

w.AddWatchFolder missing, 16
Check "missing folder: number", Err.Number = -2147211504
Check "missing folder: source", Err.Source = "Wexmoor.WatchFolder"
Check "missing folder: description", Err.Description = "The system cannot find the path specified."
Err.Clear

w.IsRunning = False
Check "IsRunning put raises nothing", Err.Number = 0
Check "IsRunning stays False after a put", w.IsRunning = False
Err.Clear
w.IsRunning = True
Check "IsRunning put True raises nothing", Err.Number = 0
Check "a put starts no watch", w.IsRunning = False
Err.Clear

w.EndWatch
Check "EndWatch without a watch", Err.Number = 0
Err.Clear

Dim idle
Set idle = NewWatcher()
idle.StartWatch
Check "StartWatch with no folder: error 9", Err.Number = 9
Check "StartWatch with no folder: description", Len(Err.Description) > 0
Check "the failed watch is not running", idle.IsRunning = False
Err.Clear

Check "two watchers are independent objects", Not (w Is idle)

Set w = Nothing
Set idle = Nothing
fso.DeleteFolder root, True
On Error GoTo 0

WScript.Echo passed & " passed, " & failed & " failed"
