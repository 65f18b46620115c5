// Lint rules of the page: TypeScript's recommended checks, the rules of hooks, and
// the layering of src/ (a feature never reaches into another feature or the composition).
import js from '@eslint/js';
import importX from 'eslint-plugin-import-x';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

const FEATURES = ['capture', 'claim', 'pet', 'reminders', 'settings', 'speech', 'todos', 'update'];

export default tseslint.config(
  { ignores: ['node_modules/', 'dist/'] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ['src/**/*.{ts,tsx}'],
    languageOptions: { globals: globals.browser },
    plugins: { 'react-hooks': reactHooks, 'import-x': importX },
    settings: { 'import-x/resolver-next': [importX.createNodeResolver({ extensions: ['.ts', '.tsx', '.js'] })] },
    rules: {
      // A leading underscore marks a parameter kept only to match a shared signature, as tsc allows.
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_' }],
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      'import-x/no-restricted-paths': [
        'error',
        {
          zones: [
            ...FEATURES.map((feature) => ({
              target: `./src/features/${feature}`,
              from: './src/features',
              except: [`./${feature}`],
              message: 'A feature never imports another feature; compose them in src/app/.',
            })),
            { target: './src/features', from: './src/app', message: 'Features do not import the composition.' },
            { target: './src/lib', from: ['./src/app', './src/features', './src/hooks'], message: 'src/lib/ stays below the hooks and features.' },
          ],
        },
      ],
    },
  },
  {
    files: ['e2e/**/*.ts', 'tools/**/*.mjs', '*.config.{js,ts}'],
    languageOptions: { globals: globals.node },
  },
);
