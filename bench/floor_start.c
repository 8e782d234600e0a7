/* The first floor: a static program that starts and exits, nothing else.
   No repair can cost less than this. */
int main(void) {
  return 0;
}
