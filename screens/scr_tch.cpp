// STAND-IN until this screen family lands: every screen here shows ScrX().
#include "screens/screen.h"
#include "screens/screens.h"

namespace hmi {

void ScrB3() {
    ScrX();
}
void ScrB4() {
    ScrX();
}
void ScrD3() {
    ScrX();
}
void ScrD4() {
    ScrX();
}

} // namespace hmi
