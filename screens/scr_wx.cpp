// STAND-IN until this screen family lands: every screen here shows ScrX().
#include "screens/screen.h"
#include "screens/screens.h"

namespace hmi {

void ScrB5() {
    ScrX();
}
void ScrD5() {
    ScrX();
}

} // namespace hmi
