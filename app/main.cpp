// Placeholder entry point; the command line and Application follow.
int main() { return 1; }
