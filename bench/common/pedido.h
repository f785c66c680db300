// The master/detail workload of the benchmarks on data-source lists: a master
// "Pedido" of N records of 6 string fields, each with a detail "Itens" of 4
// records of 5 fields, the values 1 to 40 characters long (or as a DataShape
// says), some with "/", quotation marks and accented letters. Each program
// lays the values out in the form it measures (records in memory, live
// datasets).
#pragma once

#include <cstdint>
#include <string>

namespace nvk::bench {

struct FieldShape {
  const char16_t* name;
  int size;
};

inline constexpr FieldShape kPedidoFields[] = {{u"Numero", 10},     {u"Cliente", 40},
                                               {u"Emissao", 20},    {u"Vendedor", 30},
                                               {u"Observacao", 40}, {u"Situacao", 1}};
inline constexpr FieldShape kItensFields[] = {
    {u"Numero", 10}, {u"Produto", 14}, {u"Descricao", 40}, {u"Quantidade", 12}, {u"Preco", 16}};
inline constexpr int kItensPerPedido = 4;
// The seed every program starts from, so that they measure the same values.
inline constexpr uint64_t kSeed = 42;

// The values of one run: the seed of their stream and their longest length
// (lengths are drawn evenly from 1 up to it). A program that runs every
// shape shows a cost that depends on the data (where the text crosses a
// buffer's end, how long the values are) as one shape's cliff.
struct DataShape {
  const char* name;
  uint64_t seed;
  int max_length;
};
inline constexpr DataShape kShapes[] = {
    {"s42_len40", kSeed, 40},
    {"s7_len40", 7, 40},
    {"s2024_len8", 2024, 8},
    {"s99_len160", 99, 160},
};

// The next value of the stream that <seed> stands for, 1 to <max_length>
// code units long; the same seed gives the same values on every machine.
std::u16string RandomValue(uint64_t& seed, int max_length = 40);

}  // namespace nvk::bench
