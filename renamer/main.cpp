// Zenrolt's start-up; its windows come with the renaming tool's own sources.
int main() { return 0; }
