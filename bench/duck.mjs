// Runs one of gen's duckdb.sql scripts against an in-memory DuckDB database,
// one statement at a time, from the current directory.
//
//   node duck.mjs SCRIPT
//
// run.sh copies this file next to the node_modules that hold @duckdb/node-api.
import { readFileSync } from 'node:fs';
import { DuckDBInstance } from '@duckdb/node-api';

const script = readFileSync(process.argv[2], 'utf8');
const instance = await DuckDBInstance.create(':memory:');
const connection = await instance.connect();
for (const statement of script.split(';\n')) {
  if (statement.trim() !== '') await connection.run(statement);
}
connection.closeSync();
