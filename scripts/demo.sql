-- The sample shop of scripts/demo.sh (and of the tool's round-trip test):
-- orders -> items -> taxes. Order 3 has no items and item 4 no taxes
-- (empty detail sets); one customer note is NULL.
CREATE TABLE orders (id INTEGER PRIMARY KEY, customer TEXT NOT NULL, city TEXT,
                     placed_on TEXT NOT NULL, note TEXT);
CREATE TABLE items (id INTEGER PRIMARY KEY, order_id INTEGER NOT NULL REFERENCES orders(id),
                    product TEXT NOT NULL, quantity INTEGER NOT NULL, unit_price REAL NOT NULL);
CREATE TABLE taxes (id INTEGER PRIMARY KEY, item_id INTEGER NOT NULL REFERENCES items(id),
                    kind TEXT NOT NULL, rate REAL NOT NULL);
INSERT INTO orders VALUES
  (1, 'Padaria Pão Quente Ltda', 'São Paulo', '2024-06-03', 'entregar até 10h'),
  (2, 'Café "Bom Dia" ME', 'Belo Horizonte', '2024-06-04', NULL),
  (3, 'Mercearia Boa Vista', 'Curitiba', '2024-06-05', 'sem itens ainda');
INSERT INTO items VALUES
  (1, 1, 'Farinha de trigo 5 kg', 4, 23.9),
  (2, 1, 'Fermento biológico', 10, 3.45),
  (3, 2, 'Café torrado 1 kg', 6, 41.5),
  (4, 2, 'Filtro de papel', 12, 4.2);
INSERT INTO taxes VALUES
  (1, 1, 'ICMS', 0.18), (2, 1, 'PIS', 0.0165), (3, 1, 'COFINS', 0.076),
  (4, 2, 'ICMS', 0.18),
  (5, 3, 'ICMS', 0.12), (6, 3, 'IPI', 0.05);
