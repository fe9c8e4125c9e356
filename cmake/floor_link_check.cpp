// Linked with one floor of the program whole, and only the floors below it:
// a call from that floor back up a floor leaves a symbol nothing defines.
int main() { return 0; }
