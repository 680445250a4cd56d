// The regular-expression runner.
int main(int argc, char** argv) { return 0; }
