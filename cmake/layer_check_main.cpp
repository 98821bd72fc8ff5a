// The program of a library's layer check: it is only linked, never run (see qv_library).
int main() { return 0; }
