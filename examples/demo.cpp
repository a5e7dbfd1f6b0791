// Demo placeholder: filled in as the library grows.
int main() { return 0; }
