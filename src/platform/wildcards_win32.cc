// Windows shells hand a program "*.fits" as it was typed: the C runtime of
// this compiler expands such arguments into the names they match before
// main() when this variable says so, as a POSIX shell would have. Linked
// into the program for many files only: fitsfloat reads no arguments.
int _dowildcard = -1;
