#pragma once
// The program's versions: the designed version the window caption shows, and the package version
// that grows with the code (the designed date plus the number of commits, "20211120+r523").

// "20211120"
const char* DesignedVersion();
// "20211120+r523"; "20211120+r0" for a build from a tree without git history.
const char* PackageVersion();
// Whether the package version's commit count came from the git history.
bool VersionFromHistory();
