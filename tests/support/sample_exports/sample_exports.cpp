// One export of each kind that a binding table can name.
extern "C" {
int Plain() { return 1; }
int Underscored() { return 2; }
int Nameless() { return 3; }
}
