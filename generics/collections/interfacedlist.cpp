#include "generics/collections/interfacedlist.h"

// The list is a template; this unit gives the library an object file.
namespace dunel {
template class TInterfacedList<TInterfacedObject>;
}
