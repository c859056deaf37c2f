// STAND-IN until the foundation change lands.
int main() { return 0; }
