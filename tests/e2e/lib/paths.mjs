// Places in the checkout that the harness needs.
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
export const devServiceDir = join(repoRoot, 'tools', 'dev-service');
export const artifactsDir = join(repoRoot, 'tests', 'e2e', 'artifacts');
