#include "support/plain_output.h"

int main() {
  WriteLine("zrvpack is not available in this build yet.");
  return 1;
}
